// SPDX-License-Identifier: MIT
#pragma once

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

}
