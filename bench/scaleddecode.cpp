// SPDX-License-Identifier: MIT
// bench-scaled-decode: the floor for a cover's way to the screen. A plain scaled decode in one
// warm process: for each line "<width> <height> <path>" on standard input it decodes the file with
// Qt's reader at that size (the JPEG reader then decodes at a reduced scale, as the saver's
// helper has it do), converts it to the format the saver paints, and prints the milliseconds
// that took. bench/cover.py drives it, turn about with the saver.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString request = QString::fromStdString(line);
        const QString width = request.section(QLatin1Char(' '), 0, 0);
        const QString height = request.section(QLatin1Char(' '), 1, 1);
        const QString path = request.section(QLatin1Char(' '), 2);
        const QSize size(width.toInt(), height.toInt());
        QElapsedTimer timer;
        timer.start();
        QImageReader reader(path);
        reader.setScaledSize(size);
        QImage image = reader.read();
        if (image.size() != size)
            image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
        if (image.isNull()) {
            std::printf("error\n");
        } else {
            std::printf("%.3f\n", milliseconds);
        }
        std::fflush(stdout);
    }
    return 0;
}
