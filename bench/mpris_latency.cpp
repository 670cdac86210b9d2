// SPDX-License-Identifier: MIT
// From an MPRIS track change (a PropertiesChanged signal with new Metadata) to the new "playing"
// datagram on "cdjr", through the real velorin-mpris on a private bus, against its floor: the
// same change printed by `playerctl metadata --follow` on the same bus. Both hear every change,
// so each round pairs the two; nothing is subtracted (a settling delay is the user's wait too).
// Medians of 20 with their spread, and the ratio of the medians.
//   build/release/bin/bench-mpris-latency [RUNS [BRIDGE-PROGRAM]]
#include "fakempris.h"
#include "privatebus.h"

#include "playermessages.h"
#include "socketdevicelink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Patience = 10000;
// Between rounds, for anything a change set going (position readings, a settle) to end.
constexpr int Pause = 400;

struct Figures
{
    double median, min, max;
};

Figures figures(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return { samples[samples.size() / 2], samples.front(), samples.back() };
}

QVariantMap track(int n)
{
    return { { QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/t/%1").arg(n))) },
             { QStringLiteral("xesam:title"), QStringLiteral("Track %1").arg(n) },
             { QStringLiteral("xesam:artist"), QStringList { QStringLiteral("Ana") } },
             { QStringLiteral("mpris:length"), qlonglong(180'000'000) } };
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    // Another bridge program may be named, to compare a build with an earlier one.
    const QString bridgeProgram = argc > 2
        ? QString::fromLocal8Bit(argv[2])
        : QCoreApplication::applicationDirPath() + QStringLiteral("/velorin-mpris");

    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(dir.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    FakeMpris player(bus.address(), QStringLiteral("player"),
                     { QStringLiteral("org.mpris.MediaPlayer2.bench") });
    player.set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") },
                 { QStringLiteral("Metadata"), track(0) } });

    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    bridge.setProcessEnvironment(env);
    bridge.setStandardOutputFile(QProcess::nullDevice());
    bridge.start(bridgeProgram, {});
    if (!QTest::qWaitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("cdj"))); },
                         Patience)) {
        std::fprintf(stderr, "velorin-mpris did not start (%s)\n", qPrintable(bridgeProgram));
        return 1;
    }

    // The floor: playerctl following the same player, one title a line.
    QProcess playerctl;
    playerctl.setProcessEnvironment(env);
    playerctl.start(QStringLiteral("playerctl"),
                    { QStringLiteral("--player=bench"), QStringLiteral("metadata"),
                      QStringLiteral("--follow"), QStringLiteral("--format"),
                      QStringLiteral("{{title}}") });
    // It prints the player's title once it has found it, then a line for each change. The fake
    // player answers from this thread, so the wait must run the event loop.
    if (!playerctl.waitForStarted(Patience)
        || !QTest::qWaitFor([&] { return playerctl.canReadLine(); }, Patience)) {
        std::fprintf(stderr, "playerctl did not start: %s\n",
                     playerctl.readAllStandardError().constData());
        bridge.kill();
        bridge.waitForFinished(Patience);
        return 1;
    }
    playerctl.readAll();

    SocketDeviceLink saver(dir.path());
    saver.AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Receive);
    saver.AttachDevice(PlayerMessages::SendDevice, DeviceType::Transmit);

    // Waiting runs a plain event loop: QTest's waits sleep between polls, which would hold the
    // datagram's event back and quantise the figures.
    QElapsedTimer clock;
    qint64 bridgeArrived = -1;
    qint64 floorArrived = -1;
    QString expected;
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto quitWhenBoth = [&] {
        if (bridgeArrived >= 0 && floorArrived >= 0)
            loop.quit();
    };
    QObject::connect(&saver, &DeviceLink::SlinkeDeviceEvent, &saver,
                     [&](const QString &device, const QString &message) {
                         if (bridgeArrived < 0 && device == PlayerMessages::ReceiveDevice
                             && message.contains(expected)) {
                             bridgeArrived = clock.nsecsElapsed();
                             quitWhenBoth();
                         }
                     });
    QObject::connect(&playerctl, &QProcess::readyReadStandardOutput, &playerctl, [&] {
        while (playerctl.canReadLine()) {
            const QString line = QString::fromUtf8(playerctl.readLine()).trimmed();
            if (floorArrived < 0 && line == expected) {
                floorArrived = clock.nsecsElapsed();
                quitWhenBoth();
            }
        }
    });
    saver.SendToDevice(PlayerMessages::SendDevice, QStringLiteral("notify_playing_item[on]"));
    QTest::qWait(1000);

    const auto stop = [&] {
        playerctl.terminate();
        playerctl.waitForFinished(Patience);
        bridge.terminate();
        bridge.waitForFinished(Patience);
    };
    std::vector<double> bridgeMs, floorMs;
    for (int i = 1; i <= runs; ++i) {
        expected = QStringLiteral("Track %1").arg(i);
        bridgeArrived = floorArrived = -1;
        clock.start();
        player.set({ { QStringLiteral("Metadata"), track(i) } });
        giveUp.start(Patience);
        loop.exec();
        giveUp.stop();
        if (bridgeArrived < 0 || floorArrived < 0) {
            std::fprintf(stderr, "run %d: %s did not arrive\n", i,
                         bridgeArrived < 0 ? "the playing message" : "playerctl's line");
            stop();
            return 1;
        }
        bridgeMs.push_back(double(bridgeArrived) / 1e6);
        floorMs.push_back(double(floorArrived) / 1e6);
        QTest::qWait(Pause);
    }
    stop();

    const Figures b = figures(bridgeMs);
    const Figures f = figures(floorMs);
    std::printf("%d runs, each change timed for both; milliseconds (median [min, max])\n", runs);
    std::printf("%-48s %7.2f [%.2f, %.2f]\n", "track change -> velorin-mpris's playing", b.median,
                b.min, b.max);
    std::printf("%-48s %7.2f [%.2f, %.2f]\n", "floor: track change -> playerctl's line", f.median,
                f.min, f.max);
    std::printf("%-48s %7.2fx (goal: 1.2x)\n", "ratio of the medians", b.median / f.median);
    return 0;
}
