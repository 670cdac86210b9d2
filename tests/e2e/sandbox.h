// SPDX-License-Identifier: MIT
#pragma once

#include "xsession.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>
#include <vector>

// A private place for the programs of one scenario: a home (with the configuration folder in
// it), a runtime directory and a device directory of their own, an X server and a D-Bus session
// bus when the scenario asks for them, and a way to start programs there.
//
// Programs that refuse to run as root (screen-saver hosts, a Wayland compositor) need the
// Unprivileged identity: run as root, every program then runs as the unprivileged user 65534
// (setpriv, from util-linux), and the directories belong to that user. With the Caller identity
// programs run as the test itself, so that a device link held in the test's own process can
// talk to them. Run as anyone but root, the two are the same.
//
// The device link takes messages only from its own user and only in a directory of its own, so
// a listener or a sender that plays the player's part runs as the same user, in the same place.
//
// Programs get only the environment a scenario needs (home, runtime and configuration folders,
// the device directory, the display, the sanitizers' options): nothing of the caller's session
// leaks in.
//
// The sandbox owns the programs it starts and ends them as it goes, the last started first (a
// program never outlives one it needs, as a client its compositor), then its bus, then its X
// server.
class Sandbox
{
public:
    static constexpr uid_t Unprivileged = 65534;

    enum class Identity { Unprivileged, Caller };

    explicit Sandbox(Identity identity = Identity::Unprivileged)
        : m_identity(identity)
    { }
    ~Sandbox()
    {
        endPrograms();
        endProcess(m_bus);
    }
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    static bool isRoot() { return ::geteuid() == 0; }
    // Whether programs run as another user than the test.
    bool dropsPrivileges() const { return isRoot() && m_identity == Identity::Unprivileged; }

    // Empty when the sandbox is usable; else why not (for a skip).
    QString setUp()
    {
        if (!m_base.isValid())
            return QStringLiteral("no temporary directory");
        // The unprivileged user must reach into the base; what lies below is its own.
        QFile::setPermissions(m_base.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                  | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                  | QFile::ExeOther);
        for (const char *name : { "home", "home/.config", "runtime", "devices" }) {
            if (!QDir().mkpath(path(QLatin1String(name))))
                return QStringLiteral("cannot make ") + path(QLatin1String(name));
        }
        for (const char *name : { "runtime", "devices" })
            QFile::setPermissions(path(QLatin1String(name)),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The leak checker's suppressions, where the unprivileged user can read them.
        if (const QString file = suppressionFile(); !file.isEmpty()) {
            QFile::remove(path(QStringLiteral("lsan.supp")));
            if (!QFile::copy(file, path(QStringLiteral("lsan.supp"))))
                return QStringLiteral("cannot copy ") + file;
            QFile::setPermissions(path(QStringLiteral("lsan.supp")),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        if (dropsPrivileges()) {
            QProcess probe;
            probe.start(QStringLiteral("setpriv"),
                        credentials()
                            + QStringList { QStringLiteral("test"), QStringLiteral("-x"),
                                            binDir() + QStringLiteral("/velorin") });
            if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
                return QStringLiteral("the build tree is out of reach of user 65534");
        }
        return handOver({ QStringLiteral("home"), QStringLiteral("home/.config"),
                          QStringLiteral("runtime"), QStringLiteral("devices") });
    }

    // Gives files or folders made by the test (relative to the base) to the unprivileged user.
    QString handOver(const QStringList &names)
    {
        if (!dropsPrivileges())
            return {};
        for (const QString &name : names) {
            if (::chown(QFile::encodeName(path(name)).constData(), Unprivileged, Unprivileged) != 0)
                return QStringLiteral("cannot hand ") + name + QStringLiteral(" over");
        }
        return {};
    }

    QString path(const QString &name) const { return m_base.filePath(name); }
    QString devicePath(const QString &name) const
    {
        return path(QStringLiteral("devices/") + name);
    }
    QString devices() const { return path(QStringLiteral("devices")); }
    // The saver's settings file, as every program of the sandbox finds it.
    QString settingsFile() const
    {
        return path(QStringLiteral("home/.config/Velorin/Velorin.conf"));
    }

    // Starts an X server of the sandbox's own (width x height pixels); every program started
    // after it gets it as DISPLAY. False (with the reason in error) when it can't.
    bool startDisplay(int width = XSession::Width, int height = XSession::Height)
    {
        if (!m_display.start(width, height)) {
            m_error = m_display.error();
            return false;
        }
        insert(QStringLiteral("DISPLAY"), m_display.display());
        return true;
    }
    XSession &display() { return m_display; }

    // The whole screen of the sandbox's display as it is now, or a null image when it can't be
    // had (the reason in error).
    QImage screenshot()
    {
        const QString file = path(QStringLiteral("screen.png"));
        QFile::remove(file);
        if (!m_display.run(QStringLiteral("import"),
                           { QStringLiteral("-window"), QStringLiteral("root"), file })) {
            m_error = m_display.error();
            return {};
        }
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    // Starts a D-Bus session bus of the sandbox's own (dbus-daemon, run as the sandbox's user);
    // every program started after it gets it as DBUS_SESSION_BUS_ADDRESS. The daemon lets in only
    // its own user, so the test itself can talk on it only with the Caller identity. False (with
    // the reason in error) when it can't.
    bool startBus()
    {
        prepare(m_bus, QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
        m_bus.setStandardErrorFile(QProcess::nullDevice());
        m_bus.start();
        if (!m_bus.waitForStarted(10000)) {
            m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
            return false;
        }
        while (!m_bus.canReadLine()) {
            if (!m_bus.waitForReadyRead(10000)) {
                m_error = QStringLiteral("dbus-daemon did not print its address");
                return false;
            }
        }
        m_busAddress = QString::fromLatin1(m_bus.readLine().trimmed());
        insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        return true;
    }
    QString busAddress() const { return m_busAddress; }

    bool writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(content) == content.size();
    }

    // Variables every program of the scenario gets, beyond the sandbox's own.
    void insert(const QString &name, const QString &value) { m_extra.insert(name, value); }

    // A process of the sandbox's own, set up to run program as the sandbox's user and not started
    // yet (its channels may be set first); extra variables are added for it alone.
    QProcess &prepare(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &extra = {})
    {
        m_programs.push_back(std::make_unique<QProcess>());
        prepare(*m_programs.back(), program, arguments, extra);
        return *m_programs.back();
    }

    // prepare(), started.
    QProcess &start(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &extra = {})
    {
        QProcess &process = prepare(program, arguments, extra);
        process.start();
        return process;
    }

    // Ends the programs started so far, the last first, and forgets them (references to them go
    // too): for a sandbox that outlives a case.
    void endPrograms()
    {
        while (!m_programs.empty()) {
            endProcess(*m_programs.back());
            m_programs.pop_back();
        }
    }

    // Sets process up to run program as the sandbox's user, for a process the caller owns; extra
    // variables are added for it alone.
    void prepare(QProcess &process, const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &extra = {}) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), path(QStringLiteral("devices")));
        if (qEnvironmentVariableIsSet("LSAN_OPTIONS")) {
            QStringList options = qEnvironmentVariable("LSAN_OPTIONS").split(QLatin1Char(':'));
            for (QString &option : options) {
                if (option.startsWith(QLatin1String("suppressions=")))
                    option = QStringLiteral("suppressions=") + path(QStringLiteral("lsan.supp"));
            }
            env.insert(QStringLiteral("LSAN_OPTIONS"), options.join(QLatin1Char(':')));
        }
        for (const char *name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "QT_LOGGING_RULES" }) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
        env.insert(m_extra);
        env.insert(extra);
        process.setProcessEnvironment(env);
        if (dropsPrivileges()) {
            process.setProgram(QStringLiteral("setpriv"));
            process.setArguments(credentials() + QStringList { program } + arguments);
        } else {
            process.setProgram(program);
            process.setArguments(arguments);
        }
    }

    // Runs program to its end; false (with the reason in error) when it fails or hangs.
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        prepare(process, program, arguments);
        process.start();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
            m_error = program + QStringLiteral(" did not finish");
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            m_error = program + QStringLiteral(" failed: ")
                + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            return false;
        }
        return true;
    }

    QString error() const { return m_error; }

    static QString binDir() { return qEnvironmentVariable("VELORIN_BIN_DIR"); }

    // The programs on PATH that a scenario needs and lacks.
    static QStringList missing(const QStringList &tools)
    {
        QStringList absent;
        for (const QString &tool : tools) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                absent.append(tool);
        }
        if (isRoot() && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            absent.append(QStringLiteral("setpriv"));
        return absent;
    }

private:
    static QStringList credentials()
    {
        return { QStringLiteral("--reuid=%1").arg(Unprivileged),
                 QStringLiteral("--regid=%1").arg(Unprivileged), QStringLiteral("--clear-groups") };
    }

    // The suppressions file that the test's own leak checker reads, or empty.
    static QString suppressionFile()
    {
        const QLatin1String key("suppressions=");
        const QStringList options = qEnvironmentVariable("LSAN_OPTIONS").split(QLatin1Char(':'));
        for (const QString &option : options) {
            if (option.startsWith(key))
                return option.mid(key.size());
        }
        return {};
    }

    Identity m_identity;
    QTemporaryDir m_base;
    QProcessEnvironment m_extra;
    QString m_error;
    QProcess m_bus;
    QString m_busAddress;
    std::vector<std::unique_ptr<QProcess>> m_programs;
    // Declared last, so that the server ends before its folders go.
    XSession m_display;
};

// velorin-link listening on a device in a sandbox, in the player's role: every message it
// prints, in order.
class Listener
{
public:
    // Starts listening, as a program of sandbox, and waits until the device is there; false when
    // it never is.
    bool start(Sandbox &sandbox, const QString &device)
    {
        m_process = &sandbox.start(Sandbox::binDir() + QStringLiteral("/velorin-link"),
                                   { QStringLiteral("listen"), device });
        QObject::connect(m_process, &QProcess::readyReadStandardOutput, &m_reader, [this] {
            while (m_process->canReadLine())
                m_heard.append(QString::fromUtf8(m_process->readLine()).trimmed());
        });
        const QString socket = sandbox.devicePath(device);
        return QTest::qWaitFor(
                   [&] {
                       return QFile::exists(socket) || m_process->state() == QProcess::NotRunning;
                   },
                   10000)
            && QFile::exists(socket);
    }

    // Messages since the last mark.
    QStringList heard() const { return m_heard.mid(m_mark); }
    bool hasHeard(const QString &message) const { return m_heard.contains(message); }
    void mark() { m_mark = m_heard.size(); }
    QString errorOutput()
    {
        return m_process ? QString::fromLocal8Bit(m_process->readAllStandardError()) : QString();
    }

private:
    QProcess *m_process = nullptr;
    // The context of the reader: it goes with the listener, which may go before the sandbox
    // ends the process.
    QObject m_reader;
    QStringList m_heard;
    qsizetype m_mark = 0;
};
