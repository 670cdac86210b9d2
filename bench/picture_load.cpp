// SPDX-License-Identifier: MIT
// bench-picture-load: how long a cover takes from the saver asking for it to the picture being
// ready to show, that is from ProcessPictureLoader::load() to its finished() signal, through the
// real velorin-picture found beside this program, as the saver runs it. Measured for a
// 1000 x 1000 photo-like JPEG and for a WMF; prints the median, minimum and maximum of the runs
// (20 by default, after one warm-up run that is not counted).
//
//   bench-picture-load [--field WxH] [--runs N]
//
// The default field, 907 x 559, is the picture field on a 1920 x 1080 screen. The figure stops at
// the picture in the saver's memory; cover.py measures the way to the screen.
// Measure a Release build: a sanitizer build's helper is several times slower.

#include "picturefixtures.h"
#include "processpictureloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Milliseconds of each run, or nothing when a load fails.
std::optional<std::vector<double>> measure(const QString &path, const QSize &field, int runs)
{
    ProcessPictureLoader loader;
    std::vector<double> times;
    for (int run = -1; run < runs; ++run) {
        QEventLoop loop;
        bool isOk = false;
        QObject::connect(&loader, &PictureLoader::finished, &loop, [&](bool ok, const QImage &) {
            isOk = ok;
            loop.quit();
        });
        QElapsedTimer timer;
        timer.start();
        loader.load(path, field);
        loop.exec();
        const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
        if (!isOk)
            return std::nullopt;
        if (run >= 0)
            times.push_back(milliseconds);
    }
    return times;
}

void report(const char *name, const std::vector<double> &times)
{
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("%-28s median %7.2f ms   min %7.2f   max %7.2f\n", name, median, sorted.front(),
                sorted.back());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QSize field(907, 559);
    int runs = 20;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--field")) {
            const QStringList parts = arguments.at(i + 1).split(QLatin1Char('x'));
            if (parts.size() == 2)
                field = QSize(parts.at(0).toInt(), parts.at(1).toInt());
        } else if (arguments.at(i) == QLatin1String("--runs")) {
            runs = qMax(1, arguments.at(i + 1).toInt());
        }
    }

    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("cover.jpg"));
    const QString wmf = dir.filePath(QStringLiteral("cover.wmf"));
    QString error = PictureFixtures::writePhotoJpeg(jpeg, 1000);
    if (error.isEmpty())
        error = PictureFixtures::write(PictureFixtures::Kind::Wmf, wmf, QSize(1000, 1000),
                                       Qt::darkRed, Qt::darkBlue);
    if (!dir.isValid() || !error.isEmpty()) {
        std::fprintf(stderr, "cannot write the fixtures: %s\n", qPrintable(error));
        return 1;
    }

    std::printf("load() to finished() through velorin-picture, field %dx%d, %d runs\n",
                field.width(), field.height(), runs);
#if defined(__SANITIZE_ADDRESS__)
    std::printf("(sanitizer build: figures are not representative)\n");
#endif
    const std::pair<const char *, QString> cases[]
        = { { "jpeg 1000x1000 photo", jpeg }, { "wmf 1000x1000 two rectangles", wmf } };
    for (const auto &[name, path] : cases) {
        const std::optional<std::vector<double>> times = measure(path, field, runs);
        if (!times) {
            std::fprintf(stderr, "%s: the load failed\n", name);
            return 1;
        }
        report(name, *times);
    }
    return 0;
}
