// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// A private place for the programs of one scenario that refuse to run as root (screen-saver
// hosts, a Wayland compositor): a home, a runtime directory and a device directory of their own,
// and a way to start programs there. Run as root, every program runs as the unprivileged user
// 65534 (setpriv, from util-linux), and the directories belong to that user; run as anyone else,
// programs simply run as that user.
//
// The device link takes messages only from its own user and only in a directory of its own, so
// a listener or a sender that plays the player's part runs here too.
//
// Programs get only the environment a scenario needs (home, runtime and configuration folders,
// the device directory, the sanitizers' options): nothing of the caller's session leaks in.
class Sandbox
{
public:
    static constexpr uid_t Unprivileged = 65534;

    static bool isRoot() { return ::geteuid() == 0; }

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
        // Under the leak checker: the D-Bus library that Qt's platforms bring in keeps an
        // allocation past exit, and so does the Wayland client library when the process ends
        // while events are still in flight; neither is the saver's doing.
        writeFile(QStringLiteral("lsan.supp"),
                  QByteArrayLiteral("leak:libdbus-1.so\nleak:libwayland-client.so\n"));
        if (isRoot()) {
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
        if (!isRoot())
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

    bool writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(content) == content.size();
    }

    // Variables every program of the scenario gets, beyond the sandbox's own.
    void insert(const QString &name, const QString &value) { m_extra.insert(name, value); }

    // Sets process up to run program as the sandbox's user; extra variables are added for it
    // alone.
    void prepare(QProcess &process, const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &extra = {}) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), path(QStringLiteral("devices")));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   qEnvironmentVariable("LSAN_OPTIONS") + QStringLiteral(":suppressions=")
                       + path(QStringLiteral("lsan.supp")));
        for (const char *name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "QT_LOGGING_RULES" }) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
        env.insert(m_extra);
        env.insert(extra);
        process.setProcessEnvironment(env);
        if (isRoot()) {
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

    QTemporaryDir m_base;
    QProcessEnvironment m_extra;
    QString m_error;
};

// velorin-link listening on a device in a sandbox, in the player's role: every message it
// prints, in order.
class Listener
{
public:
    ~Listener()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Starts listening and waits until the device is there; false when it never is.
    bool start(Sandbox &sandbox, const QString &device)
    {
        sandbox.prepare(m_process, Sandbox::binDir() + QStringLiteral("/velorin-link"),
                        { QStringLiteral("listen"), device });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine())
                m_heard.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        m_process.start();
        const QString socket = sandbox.devicePath(device);
        return QTest::qWaitFor(
                   [&] {
                       return QFile::exists(socket) || m_process.state() == QProcess::NotRunning;
                   },
                   10000)
            && QFile::exists(socket);
    }

    // Messages since the last mark.
    QStringList heard() const { return m_heard.mid(m_mark); }
    bool hasHeard(const QString &message) const { return m_heard.contains(message); }
    void mark() { m_mark = m_heard.size(); }
    QString errorOutput() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QStringList m_heard;
    qsizetype m_mark = 0;
};
