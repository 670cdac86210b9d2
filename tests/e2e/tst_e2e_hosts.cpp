// SPDX-License-Identifier: MIT
//
// The real velorin inside the real screen-saver hosts on a private X server: xscreensaver starts
// it as a hack with $XSCREENSAVER_WINDOW, xsecurelock as its saver module on a locked screen.
// velorin-link listens on "cdj" in the player's role. Each case checks that the display is drawn
// into the host's window at its size with the title on it, and that when the host ends the saver
// with SIGTERM the player hears both "[off]" requests, the saver's devices are gone and so is
// the process.
//
// The hosts refuse to run as root (or would lock root's screen), so as root every program of a
// scenario runs as the unprivileged user 65534 with a home, a runtime directory and a device
// directory of its own. The device link takes messages only from its own user, so the listener
// and the sender run as that user too.

#include "colour.h"
#include "settingsstore.h"
#include "xsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int Timeout = 15000;
constexpr uid_t Unprivileged = 65534;

const QString ItemOff = QStringLiteral("notify_playing_item[off]");
const QString TimecodeOff = QStringLiteral("notify_playing_timecode[off]");
const QString Song = QStringLiteral("Lanterns over the Bay");
// Dark green: neither the hosts' black nor the title's white.
constexpr qint32 Background = 0x00005000;

QString binDir()
{
    return qEnvironmentVariable("VELORIN_BIN_DIR");
}

// The process id of a running velorin started with arguments, or 0.
qint64 findSaver(const QString &argument)
{
    const QByteArray program = QFile::encodeName(binDir() + QStringLiteral("/velorin"));
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> parts = cmdline.readAll().split('\0');
        if (parts.size() >= 2 && parts.at(0) == program && parts.at(1) == argument.toUtf8())
            return pid.toLongLong();
    }
    return 0;
}

// A process that has exited, whether or not its parent has reaped it yet.
bool isGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end < 0 || text.mid(end + 2, 1) == "Z";
}

// One host on its own X server, running as the unprivileged user when the test runs as root.
class HostRun
{
public:
    ~HostRun()
    {
        for (QProcess *process : { &m_host, &m_listener }) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(Timeout))
                process->kill();
            process->waitForFinished(Timeout);
        }
        // Whatever the host left behind (xsecurelock's helpers run in groups of their own).
        if (m_saverPid > 0 && !isGone(m_saverPid))
            ::kill(pid_t(m_saverPid), SIGKILL);
    }

    // Everything up to the saver drawing in the host's window and asking for the player's
    // notifications. host is "xscreensaver" or "xsecurelock".
    bool start(const QString &host)
    {
        if (!m_base.isValid())
            return fail(QStringLiteral("no temporary directory"));
        // The unprivileged user must reach into the base; everything below is private to it.
        QFile::setPermissions(m_base.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                  | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                  | QFile::ExeGroup);
        for (const char *name : { "home", "home/.config/Velorin", "runtime", "devices" }) {
            if (!QDir().mkpath(path(QLatin1String(name))))
                return fail(QStringLiteral("cannot make ") + path(QLatin1String(name)));
        }
        SettingsStore settings(path(QStringLiteral("home/.config/Velorin/Velorin.conf")));
        if (!settings.save(SettingsKeys::ColourSection, SettingsKeys::Background,
                           Colour::toText(Background)))
            return fail(QStringLiteral("cannot store the background colour"));
        writeFile(QStringLiteral("home/.xscreensaver"),
                  QStringLiteral("timeout: 0:30:00\nlock: False\nsplash: False\nfade: False\n"
                                 "unfade: False\nmode: one\nselected: 0\n"
                                 "programs: \"Velorin\" %1/velorin --root \\n\n")
                      .arg(binDir()));
        // Under the leak checker: the D-Bus library that the X11 platform brings in keeps an
        // allocation past exit, which is none of the saver's doing.
        writeFile(QStringLiteral("lsan.supp"), QStringLiteral("leak:libdbus-1.so\n"));
        for (const char *name : { "runtime", "devices" })
            QFile::setPermissions(path(QLatin1String(name)),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (::geteuid() == 0) {
            for (const char *name : { "home", "runtime", "devices", "home/.config",
                                      "home/.config/Velorin", "home/.config/Velorin/Velorin.conf",
                                      "home/.xscreensaver" }) {
                if (::chown(QFile::encodeName(path(QLatin1String(name))).constData(), Unprivileged,
                            Unprivileged)
                    != 0)
                    return fail(QStringLiteral("cannot hand ") + QLatin1String(name)
                                + QStringLiteral(" to the unprivileged user"));
            }
        }

        if (!x.start())
            return fail(x.error());

        // The player's part first: the saver asks for notifications as soon as it starts.
        startAs(m_listener, binDir() + QStringLiteral("/velorin-link"),
                { QStringLiteral("listen"), QStringLiteral("cdj") });
        QObject::connect(&m_listener, &QProcess::readyReadStandardOutput, &m_listener, [this] {
            while (m_listener.canReadLine())
                m_heard.append(QString::fromUtf8(m_listener.readLine()).trimmed());
        });
        if (!QTest::qWaitFor([this] { return QFileInfo::exists(devicePath(QStringLiteral("cdj"))); },
                             Timeout))
            return fail(QStringLiteral("velorin-link never listened on cdj: ")
                        + QString::fromLocal8Bit(m_listener.readAllStandardError()));

        if (host == QLatin1String("xscreensaver")) {
            startAs(m_host, QStringLiteral("xscreensaver"), { QStringLiteral("-no-splash") });
            // The daemon answers commands once it has its window.
            const auto activated = [this] {
                return runAs(QStringLiteral("xscreensaver-command"),
                             { QStringLiteral("-activate") });
            };
            if (!QTest::qWaitFor(activated, Timeout))
                return fail(QStringLiteral("xscreensaver never took -activate"));
            m_saverArgument = QStringLiteral("--root");
        } else {
            startAs(m_host, QStringLiteral("xsecurelock"), {},
                    { { QStringLiteral("XSECURELOCK_SAVER"), binDir() + QStringLiteral("/velorin") } });
            m_saverArgument = QStringLiteral("-root");
        }
        if (!m_host.waitForStarted(Timeout))
            return fail(host + QStringLiteral(" did not start: ") + m_host.errorString());

        if (!QTest::qWaitFor([this] { return m_heard.contains(QStringLiteral("echo[cdjon]")); },
                             Timeout))
            return fail(QStringLiteral("the saver never asked for an echo; host says: ")
                        + QString::fromLocal8Bit(m_host.readAllStandardError()));
        m_saverPid = findSaver(m_saverArgument);
        if (m_saverPid == 0)
            return fail(QStringLiteral("no velorin ") + m_saverArgument + QStringLiteral(" runs"));
        if (!QFileInfo::exists(devicePath(QStringLiteral("cdjr"))))
            return fail(QStringLiteral("the saver receives somewhere else than ")
                        + path(QStringLiteral("devices")));
        mark();
        return true;
    }

    // Sends a message to the saver's receiving device, as the player.
    bool send(const QString &message)
    {
        return runAs(binDir() + QStringLiteral("/velorin-link"),
                     { QStringLiteral("send"), QStringLiteral("cdjr"), message });
    }

    // The whole screen as it is now, or a null image.
    QImage screenshot()
    {
        const QString file = path(QStringLiteral("screen.png"));
        if (!x.run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"),
                                               file }))
            return {};
        return QImage(file);
    }

    // Ends the saver as the host does; the host then sends it SIGTERM.
    bool endFromHost(const QString &host)
    {
        if (host == QLatin1String("xscreensaver"))
            return runAs(QStringLiteral("xscreensaver-command"),
                         { QStringLiteral("-deactivate") });
        m_host.terminate();
        return true;
    }

    QStringList heard() const { return m_heard.mid(m_mark); }
    void mark() { m_mark = m_heard.size(); }
    qint64 saverPid() const { return m_saverPid; }
    QString devicePath(const QString &name) const { return path(QStringLiteral("devices/") + name); }
    QString error() const { return m_error; }

    XSession x;

private:
    QString path(const QString &name) const { return m_base.filePath(name); }

    void writeFile(const QString &name, const QString &text)
    {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    }

    // program with arguments as the unprivileged user (when the test is root), with only the
    // environment a scenario needs: nothing of the caller's session leaks in.
    void prepare(QProcess &process, const QString &program, const QStringList &arguments,
                 const QList<QPair<QString, QString>> &extra = {})
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), path(QStringLiteral("devices")));
        env.insert(QStringLiteral("DISPLAY"), x.display());
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   qEnvironmentVariable("LSAN_OPTIONS") + QStringLiteral(":suppressions=")
                       + path(QStringLiteral("lsan.supp")));
        for (const char *name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "QT_LOGGING_RULES" }) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
        for (const auto &[name, value] : extra)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        if (::geteuid() == 0) {
            process.setProgram(QStringLiteral("setpriv"));
            process.setArguments(QStringList { QStringLiteral("--reuid=%1").arg(Unprivileged),
                                               QStringLiteral("--regid=%1").arg(Unprivileged),
                                               QStringLiteral("--clear-groups"), program }
                                 + arguments);
        } else {
            process.setProgram(program);
            process.setArguments(arguments);
        }
    }

    void startAs(QProcess &process, const QString &program, const QStringList &arguments,
                 const QList<QPair<QString, QString>> &extra = {})
    {
        prepare(process, program, arguments, extra);
        process.start();
    }

    bool runAs(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        prepare(process, program, arguments);
        process.start();
        if (!process.waitForFinished(Timeout)) {
            process.kill();
            process.waitForFinished(Timeout);
            return fail(program + QStringLiteral(" did not finish"));
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return fail(program + QStringLiteral(" failed: ")
                        + QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return true;
    }

    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QTemporaryDir m_base;
    QProcess m_listener;
    QProcess m_host;
    QStringList m_heard;
    qsizetype m_mark = 0;
    QString m_saverArgument;
    qint64 m_saverPid = 0;
    QString m_error;
};

// The pixels of the title band (the top of the design) that are near white, the title's colour.
int titlePixels(const QImage &screen)
{
    int count = 0;
    const int top = screen.height() * 2 / 100;
    const int bottom = screen.height() * 17 / 100;
    for (int y = top; y < bottom; y += 2) {
        for (int x = 0; x < screen.width(); x += 2) {
            const QColor c = screen.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                ++count;
        }
    }
    return count;
}

}

class TestE2eHosts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void titleShownAndSigtermEnds_data();
    void titleShownAndSigtermEnds();
};

void TestE2eHosts::initTestCase()
{
    QStringList missing = XSession::missingTools();
    for (const char *tool : { "xscreensaver", "xscreensaver-command", "xsecurelock", "import",
                              "setpriv" }) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing.append(QLatin1String(tool));
    }
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QStringLiteral(", "))
                         + QStringLiteral(" (scripts/install-deps installs them)")));
    }
    if (::geteuid() == 0) {
        // The unprivileged user runs the programs from the build tree.
        QProcess probe;
        probe.start(QStringLiteral("setpriv"),
                    { QStringLiteral("--reuid=%1").arg(Unprivileged),
                      QStringLiteral("--regid=%1").arg(Unprivileged),
                      QStringLiteral("--clear-groups"), QStringLiteral("test"),
                      QStringLiteral("-x"), binDir() + QStringLiteral("/velorin") });
        QVERIFY(probe.waitForFinished(Timeout));
        if (probe.exitCode() != 0)
            QSKIP("the build tree is out of reach of user 65534, who runs the hosts");
    }
}

void TestE2eHosts::titleShownAndSigtermEnds_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("xscreensaver") << QStringLiteral("xscreensaver");
    QTest::newRow("xsecurelock") << QStringLiteral("xsecurelock");
}

void TestE2eHosts::titleShownAndSigtermEnds()
{
    QFETCH(QString, host);
    HostRun run;
    QVERIFY2(run.start(host), qPrintable(run.error()));

    // Drawn into the host's window at the host window's size: the background colour reaches
    // the far corner, and the title band is empty before there is a title.
    const QColor background = Colour::resolve(Background);
    QImage screen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen = run.screenshot();
            return !screen.isNull()
                && screen.pixelColor(screen.width() - 3, screen.height() - 3) == background;
        },
        Timeout));
    QCOMPARE(titlePixels(screen), 0);

    QVERIFY2(run.send(QStringLiteral("playing[\"Harbour Lights\",\"Mira Solvang\",\"%1\",\"3:21\","
                                     "\"\",\"\",\"1\"]")
                          .arg(Song)),
             qPrintable(run.error()));
    QVERIFY2(QTest::qWaitFor([&] { return titlePixels(run.screenshot()) > 100; }, Timeout),
             "the title never showed in the host's window");
    run.mark();

    QElapsedTimer ending;
    ending.start();
    QVERIFY2(run.endFromHost(host), qPrintable(run.error()));
    QVERIFY(QTest::qWaitFor([&] { return isGone(run.saverPid()); }, Timeout));
    const qint64 elapsed = ending.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(run.heard().contains(ItemOff) && run.heard().contains(TimecodeOff),
                             Timeout);
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr.lock"))));
    // A figure, not a limit: bench/embedded.py measures it properly.
    qInfo("%s: %lld ms from the host's end to the saver gone", qPrintable(host), elapsed);
}

QTEST_GUILESS_MAIN(TestE2eHosts)
#include "tst_e2e_hosts.moc"
