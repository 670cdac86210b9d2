// SPDX-License-Identifier: MIT
// From an MPRIS track change (a PropertiesChanged signal with new Metadata) to the new "playing"
// datagram on "cdjr", through the real velorin-mpris on a private bus, against its floor: the
// same change printed by `playerctl metadata --follow` on the same bus. Both hear every change,
// so each round pairs the two; nothing is subtracted (a settling delay is the user's wait too).
// Three kinds of track, in turn: one that names no file (a stream), a FLAC file with its cover
// inside, and a FLAC file with cover.jpg beside it in an album's folder (as cmus and Celluloid
// name theirs: no art URL), whose cover the bridge's music helper reads before the track goes out
// (or at most 150 ms after the change, the cover following). The two with a file run warm and
// with the files' pages dropped from the cache first (where the filesystem keeps them on a disk).
// Medians of 20 of each with their spread, and the ratios of the medians.
//   build/release/bin/bench-mpris-latency [RUNS [BRIDGE-PROGRAM]]
#include "fakempris.h"
#include "sandbox.h"

#include "playermessages.h"
#include "requesttext.h"
#include "socketdevicelink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

QVariantMap track(int n, const QString &url = {})
{
    QVariantMap metadata { { QStringLiteral("mpris:trackid"),
                             QVariant::fromValue(QDBusObjectPath(QStringLiteral("/t/%1").arg(n))) },
                           { QStringLiteral("xesam:title"), QStringLiteral("Track %1").arg(n) },
                           { QStringLiteral("xesam:artist"),
                             QStringList { QStringLiteral("Ana") } },
                           { QStringLiteral("mpris:length"), qlonglong(180'000'000) } };
    if (!url.isEmpty())
        metadata.insert(QStringLiteral("xesam:url"), url);
    return metadata;
}

// A short FLAC file, made by sox.
bool writeFlac(const QString &music)
{
    return QProcess::execute(QStringLiteral("sox"),
                             { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                               music, QStringLiteral("synth"), QStringLiteral("2"),
                               QStringLiteral("sine"), QStringLiteral("440") })
        == 0;
}

// A cover of an album's usual size, with some detail to encode.
QImage photo()
{
    QImage image(600, 600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    return image;
}

// Drops the pages of the file at path from the cache, as after a while of other work.
void dropPages(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// A short FLAC file with a cover inside, as a tagger leaves it; empty when sox or metaflac fail.
QString musicWithCover(const QString &folder)
{
    const QString music = folder + QStringLiteral("/one.flac");
    const QString cover = folder + QStringLiteral("/inside.png");
    if (!photo().save(cover, "PNG"))
        return {};
    if (!writeFlac(music)
        || QProcess::execute(
               QStringLiteral("metaflac"),
               { QStringLiteral("--import-picture-from=3|image/png||1x1x24|") + cover, music })
            != 0)
        return {};
    QFile::remove(cover);
    return QString::fromLatin1(QUrl::fromLocalFile(music).toEncoded());
}

// A short FLAC file with cover.jpg beside it, in a folder last changed an hour ago as an album's
// is; empty when sox fails.
QString musicBesideCover(const QString &folder)
{
    const QString music = folder + QStringLiteral("/two.flac");
    if (!writeFlac(music) || !photo().save(folder + QStringLiteral("/cover.jpg"), "JPEG"))
        return {};
    const timespec times[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 3600, 0 } };
    if (::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) != 0)
        return {};
    return QString::fromLatin1(QUrl::fromLocalFile(music).toEncoded());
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

    Sandbox sandbox(Sandbox::Identity::Caller);
    if (const QString why = sandbox.setUp(); !why.isEmpty() || !sandbox.startBus()) {
        std::fprintf(stderr, "%s\n", qPrintable(why.isEmpty() ? sandbox.error() : why));
        return 1;
    }
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(dir.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    FakeMpris player(sandbox.busAddress(), QStringLiteral("player"),
                     { QStringLiteral("org.mpris.MediaPlayer2.bench") });
    player.set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") },
                 { QStringLiteral("Metadata"), track(0) } });

    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sandbox.busAddress());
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
    QString lastMessage;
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
                             lastMessage = message;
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
    saver.SendToDevice(PlayerMessages::SendDevice,
                       requestText(PlayerMessages::Request::Kind::NotifyItem, true));
    QTest::qWait(1000);

    const auto stop = [&] {
        playerctl.terminate();
        playerctl.waitForFinished(Patience);
        bridge.terminate();
        bridge.waitForFinished(Patience);
    };
    QDir(dir.path()).mkdir(QStringLiteral("music"));
    QDir(dir.path()).mkdir(QStringLiteral("album"));
    // [0]: tracks that name no file; [1]: the FLAC file with its cover inside; [2]: the one with
    // its cover beside it; [3] and [4]: the same two, their pages dropped first.
    constexpr int Kinds = 5;
    const QString inside = musicWithCover(dir.filePath(QStringLiteral("music")));
    const QString beside = musicBesideCover(dir.filePath(QStringLiteral("album")));
    const QString music[Kinds] = { QString(), inside, beside, inside, beside };
    const QStringList dropped[Kinds] = {
        {},
        {},
        {},
        { QUrl(inside).toLocalFile() },
        { QUrl(beside).toLocalFile(), dir.filePath(QStringLiteral("album/cover.jpg")) },
    };
    if (inside.isEmpty() || beside.isEmpty()) {
        std::fprintf(stderr, "sox or metaflac could not make the music files\n");
        stop();
        return 1;
    }
    std::vector<double> bridgeMs[Kinds], floorMs[Kinds];
    int coversCarried[Kinds] = {}; // by the first "playing" of the track
    for (int i = 1; i <= runs * Kinds; ++i) {
        const int kind = i % Kinds;
        for (const QString &path : dropped[kind])
            dropPages(path);
        expected = QStringLiteral("Track %1").arg(i);
        bridgeArrived = floorArrived = -1;
        clock.start();
        player.set({ { QStringLiteral("Metadata"), track(i, music[kind]) } });
        giveUp.start(Patience);
        loop.exec();
        giveUp.stop();
        if (bridgeArrived < 0 || floorArrived < 0) {
            std::fprintf(stderr, "run %d: %s did not arrive\n", i,
                         bridgeArrived < 0 ? "the playing message" : "playerctl's line");
            stop();
            return 1;
        }
        if (lastMessage.contains(QLatin1String("velorin-mpris/cover-")))
            ++coversCarried[kind];
        bridgeMs[kind].push_back(double(bridgeArrived) / 1e6);
        floorMs[kind].push_back(double(floorArrived) / 1e6);
        QTest::qWait(Pause);
    }
    stop();

    std::printf("%d runs of each, interleaved, each change timed for both; milliseconds "
                "(median [min, max])\n",
                runs);
    const char *const kindNames[Kinds]
        = { "a track without a file", "a FLAC file with its cover inside",
            "a FLAC file with cover.jpg beside it", "the same with its cover inside, pages dropped",
            "the same with cover.jpg beside it, pages dropped" };
    for (int kind = 0; kind < Kinds; ++kind) {
        const Figures b = figures(bridgeMs[kind]);
        const Figures f = figures(floorMs[kind]);
        if (kind)
            std::printf("%s (carried by %d of %d)\n", kindNames[kind], coversCarried[kind], runs);
        else
            std::printf("%s\n", kindNames[kind]);
        std::printf("  %-46s %7.2f [%.2f, %.2f]\n", "track change -> velorin-mpris's playing",
                    b.median, b.min, b.max);
        std::printf("  %-46s %7.2f [%.2f, %.2f]\n", "floor: track change -> playerctl's line",
                    f.median, f.min, f.max);
        std::printf("  %-46s %7.2fx (goal: 1.2x)\n", "ratio of the medians", b.median / f.median);
    }
    return 0;
}
