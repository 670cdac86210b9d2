// SPDX-License-Identifier: MIT
// From an MPRIS track change (a PropertiesChanged signal with new Metadata) to the new "playing"
// datagram on "cdjr", through the real velorin-mpris on a private bus, less its settling delay;
// interleaved with its floor: the same signal caught by a bare bus connection in this process,
// which at once sends one datagram to the same kind of device. Medians of 20 with their spread.
//   build/release/bin/bench-mpris-latency [RUNS]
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

constexpr int SettleMilliseconds = 200; // velorin-mpris's settling delay
constexpr int Patience = 10000;

// Catches PropertiesChanged from the fake and answers with one datagram to the floor's device.
class FloorRelay : public QObject
{
    Q_OBJECT
public:
    FloorRelay(const QString &address, SocketDeviceLink *link)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("floor")))
        , m_link(link)
    {
        m_bus.connect(QString(), FakeMpris::Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(relay(QString, QVariantMap, QStringList)));
    }

private Q_SLOTS:
    void relay(const QString &, const QVariantMap &changed, const QStringList &)
    {
        if (changed.contains(QStringLiteral("Metadata")))
            m_link->SendToDevice(QStringLiteral("floor"), QStringLiteral("playing[relay]"));
    }

private:
    QDBusConnection m_bus;
    SocketDeviceLink *m_link;
};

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
    const QString bridgeProgram
        = QCoreApplication::applicationDirPath() + QStringLiteral("/velorin-mpris");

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

    // The saver's end, and the floor's own device beside it.
    SocketDeviceLink saver(dir.path());
    saver.AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Receive);
    saver.AttachDevice(PlayerMessages::SendDevice, DeviceType::Transmit);
    saver.AttachDevice(QStringLiteral("floor"), DeviceType::Receive);
    SocketDeviceLink relayLink(dir.path());
    relayLink.AttachDevice(QStringLiteral("floor"), DeviceType::Transmit);
    FloorRelay relay(bus.address(), &relayLink);

    // Waiting runs a plain event loop: QTest's waits sleep between polls, which would hold the
    // datagram's event back and quantise the figures.
    QElapsedTimer clock;
    qint64 arrived = -1;
    QString expected;
    QString expectedDevice;
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&saver, &DeviceLink::SlinkeDeviceEvent, &saver,
                     [&](const QString &device, const QString &message) {
                         if (arrived < 0 && device == expectedDevice
                             && message.contains(expected)) {
                             arrived = clock.nsecsElapsed();
                             loop.quit();
                         }
                     });
    saver.SendToDevice(PlayerMessages::SendDevice, QStringLiteral("notify_playing_item[on]"));
    QTest::qWait(1000);

    std::vector<double> bridgeMs, floorMs;
    for (int i = 1; i <= runs * 2; ++i) {
        const bool isFloor = i % 2 == 0;
        expectedDevice = isFloor ? QStringLiteral("floor") : PlayerMessages::ReceiveDevice;
        expected = isFloor ? QStringLiteral("relay") : QStringLiteral("Track %1").arg(i);
        arrived = -1;
        clock.start();
        player.set({ { QStringLiteral("Metadata"), track(i) } });
        giveUp.start(Patience);
        loop.exec();
        giveUp.stop();
        if (arrived < 0) {
            std::fprintf(stderr, "run %d: nothing arrived\n", i);
            bridge.kill();
            bridge.waitForFinished(Patience);
            return 1;
        }
        const double ms = double(arrived) / 1e6;
        (isFloor ? floorMs : bridgeMs).push_back(isFloor ? ms : ms - SettleMilliseconds);
        // Let the floor's signal (which the bridge hears too) settle before the next run.
        QTest::qWait(SettleMilliseconds + 150);
    }
    bridge.terminate();
    bridge.waitForFinished(Patience);

    const Figures b = figures(bridgeMs);
    const Figures f = figures(floorMs);
    std::printf("%d runs each, interleaved; milliseconds (median [min, max])\n", runs);
    std::printf("%-52s %7.2f [%.2f, %.2f]\n", "track change -> playing, less the 200 ms settling",
                b.median, b.min, b.max);
    std::printf("%-52s %7.2f [%.2f, %.2f]\n", "floor: signal -> bare relay -> datagram", f.median,
                f.min, f.max);
    return 0;
}

#include "mpris_latency.moc"
