// SPDX-License-Identifier: MIT
#pragma once

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

// A real mpd of the test's own, in a folder of the test's: a null audio output, listening on
// 127.0.0.1 at a free port and on a socket in the folder, with FLAC files made here (sox, tagged
// with metaflac), driven with mpc. Its music folder:
//   Album/1.flac   Title One, Album Blue, AlbumArtist Band (no Artist), 200 s, a red JPEG inside
//   Album/2.flac   no tags at all, 200 s; Album/cover.jpg beside it (blue)
//   3.flac         Title Three, Artist Cy, 200 s, no picture anywhere
class MpdFixture
{
public:
    static constexpr int Patience = 15000;

    // What is missing to run mpd here; empty when nothing is.
    static QString missing()
    {
        for (const char *tool : { "mpd", "mpc", "sox", "metaflac" }) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QLatin1String(tool);
        }
        return {};
    }

    static QByteArray jpeg(const QColor &colour, int side = 64)
    {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }

    // Makes the music in dir/music; once per test is enough.
    static bool makeMusic(const QString &dir)
    {
        const QDir music(dir + QStringLiteral("/music"));
        if (!QDir().mkpath(music.filePath(QStringLiteral("Album"))))
            return false;
        const QString red = dir + QStringLiteral("/red.jpg");
        if (!write(red, jpeg(Qt::red))
            || !write(music.filePath(QStringLiteral("Album/cover.jpg")), jpeg(Qt::blue)))
            return false;
        const struct
        {
            const char *file;
            QStringList tags;
        } songs[] = {
            { "Album/1.flac",
              { QStringLiteral("--set-tag=TITLE=One"), QStringLiteral("--set-tag=ALBUM=Blue"),
                QStringLiteral("--set-tag=ALBUMARTIST=Band"),
                QStringLiteral("--import-picture-from=") + red } },
            { "Album/2.flac", {} },
            { "3.flac",
              { QStringLiteral("--set-tag=TITLE=Three"), QStringLiteral("--set-tag=ARTIST=Cy") } },
        };
        for (const auto &song : songs) {
            const QString path = music.filePath(QLatin1String(song.file));
            if (!run(QStringLiteral("sox"),
                     { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                       QStringLiteral("-c"), QStringLiteral("1"), path, QStringLiteral("synth"),
                       QStringLiteral("200"), QStringLiteral("sine"), QStringLiteral("440") }))
                return false;
            if (!song.tags.isEmpty()
                && !run(QStringLiteral("metaflac"), song.tags + QStringList { path }))
                return false;
        }
        return true;
    }

    ~MpdFixture() { stop(); }

    // Starts mpd over dir/music (made by makeMusic()) with state of its own in dir/name, extra
    // lines added to its configuration, and loads the database.
    bool start(const QString &dir, const QString &name = QStringLiteral("mpd"),
               const QString &extra = QString())
    {
        m_dir = dir + QLatin1Char('/') + name;
        if (!QDir().mkpath(m_dir + QStringLiteral("/playlists")))
            return false;
        if (m_port == 0) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost))
                return false;
            m_port = probe.serverPort();
        }
        const QString config = QStringLiteral("music_directory \"%1/music\"\n"
                                              "playlist_directory \"%2/playlists\"\n"
                                              "db_file \"%2/db\"\n"
                                              "log_file \"%2/log\"\n"
                                              "bind_to_address \"127.0.0.1\"\n"
                                              "bind_to_address \"%2/socket\"\n"
                                              "port \"%3\"\n"
                                              "max_playlist_length \"120000\"\n"
                                              "audio_output {\n type \"null\"\n name \"null\"\n}\n")
                                   .arg(dir, m_dir)
                                   .arg(m_port)
            + extra;
        if (!write(m_dir + QStringLiteral("/mpd.conf"), config.toUtf8()))
            return false;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that dies leaves no server behind.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(QStringLiteral("mpd"),
                        { QStringLiteral("--no-daemon"), m_dir + QStringLiteral("/mpd.conf") });
        if (!m_process.waitForStarted(Patience))
            return false;
        return QTest::qWaitFor([this] { return mpc({ QStringLiteral("status") }); }, Patience)
            && mpc({ QStringLiteral("update"), QStringLiteral("--wait") });
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(Patience))
            m_process.kill();
        m_process.waitForFinished(Patience);
    }
    // A server that stops answering, and answers again.
    void freeze() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(m_process.processId()), SIGCONT); }

    quint16 port() const { return m_port; }
    QString socket() const { return m_dir + QStringLiteral("/socket"); }
    QString playlists() const { return m_dir + QStringLiteral("/playlists"); }

    // The password mpc gives, for a server configured to want one.
    QString password;

    // mpc with arguments, on the socket; whether it did it, and what it printed.
    bool mpc(const QStringList &arguments, QString *output = nullptr) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MPD_HOST"),
                           password.isEmpty() ? socket() : password + QLatin1Char('@') + socket());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("mpc"), arguments);
        const bool isDone = process.waitForFinished(Patience)
            && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return isDone;
    }
    // "playing", "paused", or "" when stopped, from mpc's status lines.
    QString state() const
    {
        QString output;
        mpc({ QStringLiteral("status") }, &output);
        for (const char *state : { "playing", "paused" }) {
            if (output.contains(QLatin1Char('[') + QLatin1String(state) + QLatin1Char(']')))
                return QLatin1String(state);
        }
        return {};
    }

    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private:
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(Patience) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};
