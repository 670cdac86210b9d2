// SPDX-License-Identifier: MIT
// The bridge's footprint through hostile music files: the real velorin-mpris on a private bus
// follows a fake player through the hostile table (tests/support/hostilemusic.h) a few times
// over. Reported: the bridge's resident memory at rest, its peak (VmHWM) after the set, its
// resident memory 5 s later (goal: peak under 64 MiB, back within 2 MiB of rest), and how long
// each kind's item took from the change to its "playing" datagram (the item waits at most
// 150 ms for a cover, whatever the helper does with the file; timed to the 10 ms of a test wait).
//   build/release/bin/bench-mpris-hostile [ROUNDS]
#include "fakempris.h"
#include "hostilemusic.h"
#include "processmemory.h"
#include "sandbox.h"

#include "playermessages.h"
#include "requesttext.h"
#include "socketdevicelink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int Patience = 10000;

// A figure of /proc/<pid>/status (VmHWM:, VmRSS:) in MiB.
double memoryMiB(qint64 pid, const char *field)
{
    return double(processMemory(pid, field)) / (1024 * 1024);
}

QVariantMap track(int n, const QString &path)
{
    return { { QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/t/%1").arg(n))) },
             { QStringLiteral("xesam:title"), QStringLiteral("Track %1").arg(n) },
             { QStringLiteral("xesam:url"),
               QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) } };
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    Sandbox sandbox(Sandbox::Identity::Caller);
    if (const QString why = sandbox.setUp(); !why.isEmpty() || !sandbox.startBus()) {
        std::fprintf(stderr, "%s\n", qPrintable(why.isEmpty() ? sandbox.error() : why));
        return 1;
    }
    QTemporaryDir music;
    QStringList files;
    const QStringList kinds = HostileMusic::kinds();
    for (const QString &kind : kinds) {
        files.append(music.filePath(kind + QStringLiteral(".mp3")));
        if (!HostileMusic::write(kind, files.constLast())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(files.constLast()));
            return 1;
        }
    }
    FakeMpris player(sandbox.busAddress(), QStringLiteral("player"),
                     { QStringLiteral("org.mpris.MediaPlayer2.bench") });
    player.play(track(0, QString()));
    QProcess &bridge = sandbox.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/velorin-mpris"), {});
    if (!QTest::qWaitFor(
            [&] { return QFile::exists(sandbox.devicePath(PlayerMessages::SendDevice)); },
            Patience)) {
        std::fprintf(stderr, "velorin-mpris did not start\n");
        return 1;
    }
    SocketDeviceLink saver(sandbox.devices());
    saver.AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Receive);
    saver.AttachDevice(PlayerMessages::SendDevice, DeviceType::Transmit);
    QString last;
    QObject::connect(&saver, &DeviceLink::SlinkeDeviceEvent, &saver,
                     [&](const QString &, const QString &message) { last = message; });
    saver.SendToDevice(PlayerMessages::SendDevice,
                       requestText(PlayerMessages::Request::Kind::NotifyItem, true));
    QTest::qWait(1000);
    const qint64 pid = bridge.processId();
    const double rest = memoryMiB(pid, "VmRSS:");

    std::map<QString, std::vector<double>> delays;
    int n = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < int(kinds.size()); ++k) {
            const QString title = QStringLiteral("Track %1").arg(++n);
            QElapsedTimer clock;
            clock.start();
            player.play(track(n, files.at(k)));
            if (!QTest::qWaitFor([&] { return last.contains(title); }, Patience)) {
                std::fprintf(stderr, "no item for %s\n", qPrintable(kinds.at(k)));
                return 1;
            }
            delays[kinds.at(k)].push_back(double(clock.nsecsElapsed()) / 1e6);
            // Long enough for a helper on this file to end at its limits.
            QTest::qWait(2500);
        }
    }
    const double peak = memoryMiB(pid, "VmHWM:");
    QTest::qWait(5000);
    const double after = memoryMiB(pid, "VmRSS:");
    std::printf("velorin-mpris through %d rounds of the hostile table; MiB\n", rounds);
    std::printf("  %-40s %7.1f\n", "resident at rest", rest);
    std::printf("  %-40s %7.1f (goal: under 64)\n", "peak (VmHWM) after the set", peak);
    std::printf("  %-40s %7.1f (goal: within 2 of rest)\n", "resident 5 s later", after);
    std::printf("change -> playing, ms (median [min, max]; the item waits at most 150 ms)\n");
    for (const QString &kind : kinds) {
        std::vector<double> &samples = delays[kind];
        std::sort(samples.begin(), samples.end());
        std::printf("  %-40s %7.1f [%.1f, %.1f]\n", qPrintable(kind), samples[samples.size() / 2],
                    samples.front(), samples.back());
    }
    return bridge.state() == QProcess::Running ? 0 : 1;
}
