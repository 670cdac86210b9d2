// SPDX-License-Identifier: MIT
// What fitting texts to their fields adds to a "playing" message: the message handled by the
// saver window and the window rendered, on the offscreen platform at 1920 x 1080, for
//   - long texts, which every field has to shrink and shorten (the work fitting adds),
//   - short texts, which fit at once (the floor: fitting only measures them once),
//   - the long texts drawn by six plain labels, as the fields were drawn before fitting.
// The three run interleaved, round by round; each prints its median and spread. Run from a
// release build:
//   build/release/bin/bench-fitting
#include "devicelink.h"
#include "playermessages.h"
#include "processlauncher.h"
#include "settingsstore.h"
#include "textfield.h"
#include "velorin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A link that delivers nothing and refuses nothing.
class SilentLink : public DeviceLink
{
public:
    DeviceStatus AttachDevice(const QString &, const QString &, int, int, int) override
    {
        return {};
    }
    DeviceStatus SendToDevice(const QString &, const QString &) override { return {}; }
    DeviceStatus DetachDevice(const QString &) override { return {}; }
    void deliver(const QString &message)
    {
        Q_EMIT SlinkeDeviceEvent(PlayerMessages::ReceiveDevice, message);
    }
};

class NoLauncher : public ProcessLauncher
{
public:
    bool startDetached(const QString &, const QStringList &) override { return false; }
};

QString playing(const QString &album, const QString &artist, const QString &title)
{
    return PlayerMessages::playingMessage(
        { album, artist, title, QStringLiteral("1:02:03"), QString(), false });
}

struct Spread
{
    double median, lowest, highest;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values[values.size() / 2], values.front(), values.back() };
}

}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("Velorin.conf")));
    SilentLink link;
    NoLauncher launcher;
    Velorin::Platform platform;
    platform.settings = &settings;
    platform.link = &link;
    platform.launcher = &launcher;
    Velorin window(platform);
    window.resize(1920, 1080);
    window.Form_Load();
    window.show();
    window.Form_Activate();

    const QString longWords = QStringLiteral(
        "An Extraordinarily Long Name That Goes On And On Past Every Edge Of The Screen");
    const QString longTitle
        = longWords + QLatin1Char(' ') + longWords + QLatin1Char(' ') + longWords;
    const QString longMessage = playing(longWords, longWords, longTitle);
    const QString shortMessage
        = playing(QStringLiteral("Blue"), QStringLiteral("Joni"), QStringLiteral("River"));
    const QString longTime = PlayerMessages::timeMessage(QStringLiteral("1:02:03:04:05:06:07"));

    // The plain-label floor: the same six fields, the long texts, drawn as plain labels draw.
    QWidget labels;
    labels.resize(1920, 1080);
    std::vector<QLabel *> plain;
    for (QWidget *field :
         { static_cast<QWidget *>(window.Title), static_cast<QWidget *>(window.Album),
           static_cast<QWidget *>(window.Artist), static_cast<QWidget *>(window.Time),
           static_cast<QWidget *>(window.TotalTime), static_cast<QWidget *>(window.NextUp) }) {
        auto *label = new QLabel(&labels);
        label->setGeometry(field->geometry());
        label->setFont(field->font());
        label->setWordWrap(field == window.Title);
        plain.push_back(label);
    }
    labels.show();

    constexpr int Rounds = 31;
    constexpr int PerRound = 20;
    std::vector<double> longSide, shortSide, labelSide;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < PerRound; ++i) {
            link.deliver(longMessage);
            link.deliver(longTime);
            window.grab();
        }
        longSide.push_back(double(timer.nsecsElapsed()) / PerRound / 1e3);

        timer.restart();
        for (int i = 0; i < PerRound; ++i) {
            link.deliver(shortMessage);
            link.deliver(PlayerMessages::timeMessage(QStringLiteral("0:01")));
            window.grab();
        }
        shortSide.push_back(double(timer.nsecsElapsed()) / PerRound / 1e3);

        timer.restart();
        for (int i = 0; i < PerRound; ++i) {
            const QStringList texts = { longTitle,
                                        longWords,
                                        longWords,
                                        QStringLiteral("1:02:03:04:05:06:07"),
                                        QStringLiteral("1:02:03"),
                                        QString() };
            for (std::size_t f = 0; f < plain.size(); ++f)
                plain[f]->setText(texts[int(f)] + (i % 2 ? QStringLiteral(" ") : QString()));
            labels.grab();
        }
        labelSide.push_back(double(timer.nsecsElapsed()) / PerRound / 1e3);
    }

    std::printf("%-44s %12s %10s %10s\n", "playing message + full render (us)", "median", "lowest",
                "highest");
    const struct
    {
        const char *name;
        Spread s;
    } rows[] = {
        { "long texts, fitted (shrunk and shortened)", spread(longSide) },
        { "short texts, fitting at once (floor)", spread(shortSide) },
        { "long texts, six plain labels (unfitted)", spread(labelSide) },
    };
    for (const auto &row : rows)
        std::printf("%-44s %12.0f %10.0f %10.0f\n", row.name, row.s.median, row.s.lowest,
                    row.s.highest);
    std::printf("fitted long / short: %.2f   fitted long / plain labels: %.2f\n",
                rows[0].s.median / rows[1].s.median, rows[0].s.median / rows[2].s.median);
    return 0;
}
