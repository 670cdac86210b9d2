// SPDX-License-Identifier: MIT
#pragma once

#include "sandbox.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <limits>

// The real mpv with its MPRIS plugin, playing three 30-second tones made at test time with sox and
// tagged with metaflac, a red cover.jpg beside them:
//   1.flac  title: Say "," twice   artist: Ana        album: Blue
//   2.flac  title: Duet            artists: Ana, Bob  album: Blue
//   3.flac  title: Third           artist: Cy
// and the whole stack of the end-to-end scenarios around it (Stack).
namespace MpvFixture {

inline const QString BusName = QStringLiteral("org.mpris.MediaPlayer2.mpv");
inline const QString Plugin = QStringLiteral("/usr/lib/mpv-mpris/mpris.so");
inline const QString FirstTitle = QStringLiteral("Say \",\" twice");
constexpr int Patience = 15000;

// What is missing to run mpv here; empty when nothing is.
inline QString missing()
{
    for (const char *tool : { "mpv", "sox", "metaflac" }) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QLatin1String(tool);
    }
    return QFile::exists(Plugin) ? QString() : QStringLiteral("mpv-mpris");
}

inline bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(Patience) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Writes the three files and the cover into dir.
inline bool makeTracks(const QDir &dir)
{
    const struct
    {
        const char *file;
        const char *frequency;
        QStringList tags;
    } tracks[] = {
        { "1.flac",
          "440",
          { QStringLiteral("TITLE=") + FirstTitle, QStringLiteral("ARTIST=Ana"),
            QStringLiteral("ALBUM=Blue") } },
        { "2.flac",
          "550",
          { QStringLiteral("TITLE=Duet"), QStringLiteral("ARTIST=Ana"),
            QStringLiteral("ARTIST=Bob"), QStringLiteral("ALBUM=Blue") } },
        { "3.flac", "660", { QStringLiteral("TITLE=Third"), QStringLiteral("ARTIST=Cy") } },
    };
    for (const auto &track : tracks) {
        const QString path = dir.filePath(QLatin1String(track.file));
        if (!run(QStringLiteral("sox"),
                 { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), path,
                   QStringLiteral("synth"), QStringLiteral("30"), QStringLiteral("sine"),
                   QLatin1String(track.frequency) }))
            return false;
        QStringList arguments;
        for (const QString &tag : track.tags)
            arguments << QStringLiteral("--set-tag=") + tag;
        if (!run(QStringLiteral("metaflac"), arguments << path))
            return false;
    }
    QImage cover(16, 16, QImage::Format_RGB32);
    cover.fill(Qt::red);
    return cover.save(dir.filePath(QStringLiteral("cover.jpg")), "JPG");
}

// What mpv does once its playlist is done or stopped: quit (as a user's mpv does by default) or
// stay, idle and on the bus, with no track (a stop then reads as a stop, not as a quit).
enum class AtTheEnd { Quit, StayIdle };

// mpv's arguments for the three files in dir: no sound, no video, no configuration but the plugin.
inline QStringList arguments(const QDir &dir, AtTheEnd atTheEnd = AtTheEnd::Quit)
{
    return { QStringLiteral("--no-config"),
             QStringLiteral("--script=") + Plugin,
             QStringLiteral("--ao=null"),
             QStringLiteral("--no-video"),
             atTheEnd == AtTheEnd::Quit ? QStringLiteral("--idle=no")
                                        : QStringLiteral("--idle=yes"),
             dir.filePath(QStringLiteral("1.flac")),
             dir.filePath(QStringLiteral("2.flac")),
             dir.filePath(QStringLiteral("3.flac")) };
}

// Starts mpv in sandbox on the three files in dir, its output dropped.
inline QProcess &start(Sandbox &sandbox, const QDir &dir, AtTheEnd atTheEnd = AtTheEnd::Quit)
{
    QProcess &mpv = sandbox.prepare(QStringLiteral("mpv"), arguments(dir, atTheEnd));
    mpv.setStandardOutputFile(QProcess::nullDevice());
    mpv.setStandardErrorFile(QProcess::nullDevice());
    mpv.start();
    return mpv;
}

// Calls method of mpv's Player interface over bus; false when mpv refuses or does not answer.
inline bool call(const QDBusConnection &bus, const QString &method,
                 const QVariantList &arguments = {})
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(BusName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                         QStringLiteral("org.mpris.MediaPlayer2.Player"), method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// A property of mpv's Player interface, read over bus (blocking: this is the test's side).
inline QVariant property(const QDBusConnection &bus, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        BusName, QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.mpris.MediaPlayer2.Player") << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

// The playing position in microseconds (a little below 0 at the start of a track: mpv counts
// its audio buffers in), or NoPosition when mpv does not say.
constexpr qint64 NoPosition = std::numeric_limits<qint64>::min();
inline qint64 position(const QDBusConnection &bus)
{
    const QVariant position = property(bus, QStringLiteral("Position"));
    return position.isValid() ? position.toLongLong() : NoPosition;
}

inline QVariantMap metadata(const QDBusConnection &bus)
{
    QVariantMap map;
    const QVariant metadata = property(bus, QStringLiteral("Metadata"));
    if (metadata.metaType() == QMetaType::fromType<QDBusArgument>())
        qvariant_cast<QDBusArgument>(metadata) >> map;
    return map;
}

inline QString title(const QDBusConnection &bus)
{
    return metadata(bus).value(QStringLiteral("xesam:title")).toString();
}

// Takes mpv to position (microseconds) in the track it plays; false when it refuses.
inline bool setPosition(const QDBusConnection &bus, qint64 position)
{
    const QVariant id = metadata(bus).value(QStringLiteral("mpris:trackid"));
    return id.canConvert<QDBusObjectPath>()
        && call(bus, QStringLiteral("SetPosition"),
                { QVariant::fromValue(id.value<QDBusObjectPath>()), qlonglong(position) });
}

// The whole stack on a private X server and a private bus: mpv playing the three files,
// velorin-mpris, and the real `velorin /S`. Everything runs as the test's own user, so that the
// test can read and call mpv on the bus itself (bus()).
class Stack
{
public:
    Stack() = default;
    ~Stack() { QDBusConnection::disconnectFromBus(Connection); }
    Stack(const Stack &) = delete;
    Stack &operator=(const Stack &) = delete;

    // The sandbox with its X server, its bus and the music; empty when it is ready, else why not.
    QString setUp()
    {
        const QStringList tools = XSession::missingTools()
            + Sandbox::missing({ QStringLiteral("dbus-daemon"), QStringLiteral("import") });
        if (!tools.isEmpty())
            return tools.join(QLatin1Char(' ')) + QStringLiteral(" missing");
        if (const QString tool = missing(); !tool.isEmpty())
            return tool + QStringLiteral(" is missing");
        if (const QString why = sandbox.setUp(); !why.isEmpty())
            return why;
        if (!sandbox.startDisplay() || !sandbox.startBus())
            return sandbox.error();
        if (!QDir().mkpath(music()) || !makeTracks(QDir(music())))
            return QStringLiteral("no music in ") + music();
        if (!QDBusConnection::connectToBus(sandbox.busAddress(), Connection).isConnected())
            return QStringLiteral("the test cannot reach the sandbox's bus");
        return {};
    }

    // mpv playing its first track, velorin-mpris serving the devices, then the saver started;
    // false (with error()) when one of them does not come up.
    bool start(AtTheEnd atTheEnd)
    {
        mpv = &MpvFixture::start(sandbox, QDir(music()), atTheEnd);
        if (!mpv->waitForStarted(Patience))
            return fail(QStringLiteral("mpv did not start: ") + mpv->errorString());
        if (!QTest::qWaitFor([this] { return title(bus()) == FirstTitle; }, Patience))
            return fail(QStringLiteral("mpv plays \"") + title(bus())
                        + QStringLiteral("\", not its first title"));

        bridge = &sandbox.prepare(Sandbox::binDir() + QStringLiteral("/velorin-mpris"), {});
        bridge->setStandardOutputFile(QProcess::nullDevice());
        bridge->start();
        const QString device = sandbox.devicePath(QStringLiteral("cdj"));
        if (!QTest::qWaitFor([&] { return QFile::exists(device); }, Patience))
            return fail(QStringLiteral("velorin-mpris did not start: ") + bridge->errorString()
                        + QLatin1Char(' ')
                        + QString::fromLocal8Bit(bridge->readAllStandardError()));

        QProcessEnvironment platform;
        platform.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        saver = &sandbox.start(Sandbox::binDir() + QStringLiteral("/velorin"),
                               { QStringLiteral("/S") }, platform);
        if (!saver->waitForStarted(Patience))
            return fail(QStringLiteral("velorin did not start: ") + saver->errorString());
        return true;
    }

    // Ends what start() started, for a stack that outlives a case.
    void end()
    {
        sandbox.endPrograms();
        mpv = bridge = saver = nullptr;
    }

    QDBusConnection bus() const { return QDBusConnection(Connection); }
    QString error() const { return m_error; }

    Sandbox sandbox { Sandbox::Identity::Caller };
    // Set by start(), until end().
    QProcess *mpv = nullptr;
    QProcess *bridge = nullptr;
    QProcess *saver = nullptr;

private:
    static inline const QString Connection = QStringLiteral("mpv-stack");

    QString music() const { return sandbox.path(QStringLiteral("music")); }
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QString m_error;
};

}
