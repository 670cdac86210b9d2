// SPDX-License-Identifier: MIT
//
// velorin-idle against the real idle time of a session: a private Xvfb (the X server's
// screen-saver extension), a headless sway (its Wayland idle protocol) and a headless Mutter
// (GNOME's idle monitor), with a fake MPRIS player on a private bus. A stand-in saver records
// each start and runs until the scenario ends it, so that a start is seen without a full saver.
// The session goes idle after IdleSeconds. What velorin-idle decides shows in what it does (a
// saver started, a desktop asked); "nothing started" holds over idle periods in which it would
// have started. Its states and their transitions are tst_idlecontroller's.

#include "fakempris.h"
#include "sandbox.h"
#include "saverstarts.h"
#include "xsession.h"

#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace {

constexpr int IdleSeconds = 2;
constexpr int Timeout = 15000;
// How often velorin-idle asks again while the desktop says idle is inhibited.
constexpr int RetryMilliseconds = 10000;
// Idle periods long enough for velorin-idle to have gone idle and decided.
constexpr int DecidedMilliseconds = 2 * IdleSeconds * 1000;

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.fake");

// velorin-idle with a stand-in saver, and what it says and starts.
class IdleProgram
{
public:
    IdleProgram()
    {
        const QString script = m_dir.filePath(QStringLiteral("saver"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            // The pid is the saver's own: exec keeps it.
            file.write("#!/bin/sh\necho $$ >> \"$STARTS\"\nexec sleep 600\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromLocal8Bit(m_process.readLine()).trimmed());
        });
    }
    ~IdleProgram()
    {
        stop();
        for (qint64 pid : starts())
            ::kill(pid_t(pid), SIGKILL);
    }

    void start(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        QProcessEnvironment env = environment;
        env.insert(QStringLiteral("STARTS"), m_dir.filePath(QStringLiteral("starts")));
        // Its states in the failure messages.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorin.idle.debug=true"));
        m_process.setProcessEnvironment(env);
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin-idle"),
                        QStringList { QStringLiteral("--after"),
                                      QString::number(IdleSeconds) + QLatin1Char('s'),
                                      QStringLiteral("--saver"),
                                      m_dir.filePath(QStringLiteral("saver")) }
                            + arguments);
    }

    void stop() { endProcess(m_process); }

    // The pids of the savers started so far, in order.
    QList<qint64> starts() const { return saverStarts(m_dir.filePath(QStringLiteral("starts"))); }

    // Whether more than count savers have started within milliseconds.
    bool startsWithin(qsizetype count, int milliseconds)
    {
        return QTest::qWaitFor([&] { return starts().size() > count; }, milliseconds);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // What velorin-idle said, for failure messages.
    QString output() const { return m_lines.join(QLatin1Char('\n')); }

    QProcess m_process;

private:
    QTemporaryDir m_dir;
    QStringList m_lines;
};

// The real Mutter, headless with one virtual monitor, on the scenario's bus: GNOME's idle monitor.
class HeadlessMutter
{
public:
    ~HeadlessMutter() { endProcess(m_process); }

    // Starts it and waits until its idle monitor is on the bus; false when it never is.
    bool start(const QString &busAddress)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY" })
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_runtime.filePath(QStringLiteral("mutter.log")));
        m_process.start(QStringLiteral("mutter"),
                        { QStringLiteral("--headless"), QStringLiteral("--wayland"),
                          QStringLiteral("--no-x11"), QStringLiteral("--virtual-monitor"),
                          QStringLiteral("1280x720") });
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("mutter"));
        const bool isUp = QTest::qWaitFor(
            [&] {
                return bus.interface()->isServiceRegistered(
                           QStringLiteral("org.gnome.Mutter.IdleMonitor"))
                    || m_process.state() == QProcess::NotRunning;
            },
            Timeout);
        const bool isRegistered
            = bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.IdleMonitor"));
        QDBusConnection::disconnectFromBus(QStringLiteral("mutter"));
        return isUp && isRegistered;
    }

    QString log() const { return m_runtime.filePath(QStringLiteral("mutter.log")); }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
};

// sway without outputs of its own or input devices, in a sandbox (it refuses to run as root).
class HeadlessSway
{
public:
    // The sandbox ends the compositor; the inhibitor goes before it.
    ~HeadlessSway() { endProcess(m_inhibitor); }

    // Starts it; false (with error()) when it does not come up.
    bool start()
    {
        if (const QString why = m_sandbox.setUp(); !why.isEmpty())
            return fail(why);
        m_sandbox.writeFile(QStringLiteral("sway.conf"),
                            "output HEADLESS-1 resolution 1024x768\nxwayland disable\n");
        QProcessEnvironment headless;
        headless.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        headless.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        headless.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        QProcess &compositor = m_sandbox.prepare(
            QStringLiteral("sway"),
            { QStringLiteral("-c"), m_sandbox.path(QStringLiteral("sway.conf")) }, headless);
        compositor.setStandardOutputFile(QProcess::nullDevice());
        compositor.setStandardErrorFile(m_sandbox.path(QStringLiteral("sway.log")));
        compositor.start();
        const auto listening = [&] {
            const QStringList names
                = QDir(m_sandbox.path(QStringLiteral("runtime")))
                      .entryList({ QStringLiteral("wayland-*") }, QDir::System | QDir::Files);
            for (const QString &name : names) {
                if (!name.endsWith(QLatin1String(".lock")))
                    m_socket = m_sandbox.path(QStringLiteral("runtime/") + name);
            }
            return !m_socket.isEmpty() || compositor.state() == QProcess::NotRunning;
        };
        if (!QTest::qWaitFor(listening, Timeout) || m_socket.isEmpty())
            return fail(QStringLiteral("sway did not start; see ")
                        + m_sandbox.path(QStringLiteral("sway.log")));
        return true;
    }

    // The compositor's socket by its full path, as WAYLAND_DISPLAY may name it: the programs of
    // the scenario run outside the sandbox's runtime folder.
    QString socket() const { return m_socket; }

    // Starts the inhibiting client and waits until it holds its inhibitor.
    bool inhibit()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        m_inhibitor.setProcessEnvironment(env);
        m_inhibitor.start(qEnvironmentVariable("VELORIN_BIN_DIR")
                          + QStringLiteral("/idle-inhibitor"));
        const bool held = QTest::qWaitFor(
            [&] {
                return m_inhibitor.canReadLine() || m_inhibitor.state() == QProcess::NotRunning;
            },
            Timeout);
        if (!held || m_inhibitor.readLine().trimmed() != "inhibiting")
            return fail(QStringLiteral("no inhibitor: ")
                        + QString::fromLocal8Bit(m_inhibitor.readAllStandardError()));
        return true;
    }

    void release()
    {
        m_inhibitor.terminate();
        m_inhibitor.waitForFinished(Timeout);
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    Sandbox m_sandbox;
    QProcess m_inhibitor;
    QString m_socket;
    QString m_error;
};

// The real MATE session on the scenario's display and bus: mate-session, which owns
// org.gnome.SessionManager (where GTK programs' inhibitors go on X11) and starts MATE's screen
// saver, org.mate.ScreenSaver, from its autostart entry. Settings in memory and a home of the
// scenario's own; it does without a system bus and without the window manager and panel, which
// nothing here needs.
class MateSession
{
public:
    ~MateSession()
    {
        endProcess(m_inhibitor);
        endProcess(m_session);
    }

    static QStringList missing()
    {
        return Sandbox::missing({ QStringLiteral("mate-session"),
                                  QStringLiteral("mate-screensaver"),
                                  QStringLiteral("gnome-session-inhibit") });
    }

    // Starts it and waits until both of its names are on the bus.
    bool start(const QProcessEnvironment &environment, const QString &home)
    {
        m_env = environment;
        m_env.insert(QStringLiteral("HOME"), home);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        m_env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("MATE"));
        m_session.setProcessEnvironment(m_env);
        m_session.setProcessChannelMode(QProcess::MergedChannels);
        m_session.setStandardOutputFile(QProcess::nullDevice());
        m_session.start(QStringLiteral("mate-session"), QStringList());
        m_bus = QDBusConnection::connectToBus(
            m_env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("mate"));
        return QTest::qWaitFor(
            [&] {
                return m_bus.interface()->isServiceRegistered(
                           QStringLiteral("org.gnome.SessionManager"))
                    && m_bus.interface()->isServiceRegistered(
                        QStringLiteral("org.mate.ScreenSaver"));
            },
            Timeout);
    }

    // An inhibitor of the idle flag, as a GTK video player takes it; held once the session
    // manager says so.
    bool inhibit()
    {
        m_inhibitor.setProcessEnvironment(m_env);
        m_inhibitor.start(QStringLiteral("gnome-session-inhibit"),
                          { QStringLiteral("--inhibit"), QStringLiteral("idle"),
                            QStringLiteral("--inhibit-only") });
        return QTest::qWaitFor([&] { return isInhibited(); }, Timeout);
    }
    void release() { endProcess(m_inhibitor); }

    // What mate-screensaver-command says to arguments.
    QString screenSaver(const QStringList &arguments)
    {
        QProcess command;
        command.setProcessEnvironment(m_env);
        command.start(QStringLiteral("mate-screensaver-command"), arguments);
        command.waitForFinished(Timeout);
        return QString::fromLocal8Bit(command.readAllStandardOutput());
    }

private:
    bool isInhibited()
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
            QStringLiteral("org.gnome.SessionManager"), QStringLiteral("IsInhibited"));
        ask << 8u;
        return m_bus.call(ask).arguments().value(0).toBool();
    }

    QProcessEnvironment m_env;
    QProcess m_session;
    QProcess m_inhibitor;
    QDBusConnection m_bus { QString() };
};

// A desktop service on the scenario's bus, for what no desktop here runs: answers the calls it
// has an answer for with a fixed value (a boolean for "is idle inhibited?", a cookie for Inhibit)
// and records them; any other call gets an error, as from a service without that method. A
// silent one answers nothing at all, as a hung desktop service.
class FakeDesktopService : public QDBusVirtualObject
{
public:
    FakeDesktopService(const QString &address, const QString &service, const QString &path)
        : m_connectionName(service)
        , m_bus(QDBusConnection::connectToBus(address, service))
    {
        m_bus.registerVirtualObject(path, this);
        m_bus.registerService(service);
    }
    ~FakeDesktopService() override { QDBusConnection::disconnectFromBus(m_connectionName); }

    QHash<QString, QVariant> answers;
    QStringList calls;
    bool isSilent = false;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (isSilent) {
            calls.append(message.member());
            return true;
        }
        if (!answers.contains(message.member())) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        calls.append(message.member());
        connection.send(message.createReply(answers.value(message.member())));
        return true;
    }

private:
    QString m_connectionName;
    QDBusConnection m_bus;
};

bool isAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class TestIdle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QStringList missing = XSession::missingTools();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("missing: ") + missing.join(QLatin1Char(' '))));
    }

    void init()
    {
        // A server and a bus for each case: the idle time starts from nothing.
        m_sandbox = std::make_unique<Sandbox>(Sandbox::Identity::Caller);
        if (const QString why = m_sandbox->setUp(); !why.isEmpty())
            QFAIL(qPrintable(why));
        QVERIFY2(m_sandbox->startDisplay(), qPrintable(m_sandbox->error()));
        QVERIFY2(m_sandbox->startBus(), qPrintable(m_sandbox->error()));
    }

    void cleanup()
    {
        m_player.reset();
        m_sandbox.reset();
    }

    // On X11: idle reached, the saver starts only while a player qualifies.
    void x11StartsOnlyWhilePlayerQualifies_data()
    {
        QTest::addColumn<QString>("status"); // empty: no player on the bus
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("starts");
        QTest::newRow("playing") << "Playing"
                                 << "playing" << true;
        QTest::newRow("paused") << "Paused"
                                << "playing" << false;
        QTest::newRow("stopped") << "Stopped"
                                 << "active" << false;
        QTest::newRow("absent") << QString() << "playing" << false;
        QTest::newRow("pausedActive") << "Paused"
                                      << "active" << true;
        QTest::newRow("absentAlways") << QString() << "always" << true;
    }
    void x11StartsOnlyWhilePlayerQualifies()
    {
        QFETCH(QString, status);
        QFETCH(QString, when);
        QFETCH(bool, starts);
        if (!status.isEmpty())
            addPlayer(status);

        IdleProgram idle;
        idle.start(environment(), { QStringLiteral("--when"), when });
        if (starts) {
            QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
        } else {
            QVERIFY2(!idle.startsWithin(0, DecidedMilliseconds), qPrintable(idle.output()));
            QVERIFY2(idle.isRunning(), qPrintable(idle.output()));
        }
    }

    // A player that starts while the session is already idle starts the saver then.
    void x11StartsWhenPlayingBeginsWhileIdle()
    {
        addPlayer(QStringLiteral("Paused"));
        IdleProgram idle;
        idle.start(environment(), {});
        QVERIFY2(!idle.startsWithin(0, DecidedMilliseconds), qPrintable(idle.output()));
        m_player->set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") } });
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
    }

    // A saver that ends by itself is not started again while the session stays idle; input (the
    // pointer, or a video player's XResetScreenSaver) arms velorin-idle for the next idle period.
    void x11ArmsAgainAfterInput_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("pointer") << "xdotool"
                                 << QStringList { QStringLiteral("mousemove"), QStringLiteral("10"),
                                                  QStringLiteral("20") };
        QTest::newRow("resetScreenSaver")
            << "xset" << QStringList { QStringLiteral("s"), QStringLiteral("reset") };
    }
    void x11ArmsAgainAfterInput()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        addPlayer(QStringLiteral("Playing"));
        IdleProgram idle;
        idle.start(environment(), {});
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);

        ::kill(pid_t(idle.starts().constFirst()), SIGTERM);
        // Still idle: not again, however long it stays so.
        QVERIFY2(!idle.startsWithin(1, IdleSeconds * 1000), qPrintable(idle.output()));

        QVERIFY2(x().run(tool, arguments), qPrintable(x().error()));
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 2, Timeout);
    }

    // SIGTERM ends velorin-idle cleanly and the saver it started with it.
    void sigtermEndsTheSaverItStarted()
    {
        addPlayer(QStringLiteral("Playing"));
        IdleProgram idle;
        idle.start(environment(), {});
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
        const qint64 saver = idle.starts().constFirst();
        idle.m_process.terminate();
        QVERIFY(idle.m_process.waitForFinished(Timeout));
        QCOMPARE(idle.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(idle.m_process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(saver), Timeout);
    }

    // One copy per session: a second one says so and ends.
    void secondCopyEnds()
    {
        IdleProgram first;
        first.start(environment(), { QStringLiteral("--when"), QStringLiteral("always") });
        QVERIFY(first.m_process.waitForStarted(Timeout));
        // A copy that has started a saver holds the session's lock.
        QTRY_COMPARE_WITH_TIMEOUT(first.starts().size(), 1, Timeout);
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin-idle"),
                     QStringList());
        QVERIFY(second.waitForFinished(Timeout));
        QCOMPARE(second.exitCode(), 3);
        QVERIFY2(second.readAllStandardError().contains("another copy"), "no reason given");
    }

    // An inhibitor that the desktop can only be asked about: nothing starts while it says so, and
    // the saver starts once it no longer does. Asked again when music begins again (or after a
    // retry: tst_idlecontroller).
    void inhibitorAskedBeforeEachStart_data()
    {
        QTest::addColumn<bool>("isGnome");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("path");
        // Mutter has questions of its own for the session manager.
        QTest::addColumn<QString>("question");
        QTest::newRow("x11PowerManagement") << false << "org.freedesktop.PowerManagement"
                                            << "/org/freedesktop/PowerManagement/Inhibit"
                                            << "HasInhibit";
        QTest::newRow("gnomeSession") << true << "org.gnome.SessionManager"
                                      << "/org/gnome/SessionManager"
                                      << "IsInhibited";
    }
    void inhibitorAskedBeforeEachStart()
    {
        QFETCH(bool, isGnome);
        QFETCH(QString, service);
        QFETCH(QString, path);
        QFETCH(QString, question);
        HeadlessMutter mutter;
        QProcessEnvironment env = environment();
        if (isGnome) {
            if (QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty())
                QSKIP("mutter is not installed");
            QVERIFY2(mutter.start(m_sandbox->busAddress()), qPrintable(mutter.log()));
            env.remove(QStringLiteral("DISPLAY"));
        }
        FakeDesktopService desktop(m_sandbox->busAddress(), service, path);
        desktop.answers.insert(question, true);
        addPlayer(QStringLiteral("Playing"));

        IdleProgram idle;
        idle.start(env, {});
        QTRY_COMPARE_WITH_TIMEOUT(desktop.calls.count(question), 1, Timeout);
        QVERIFY2(!idle.startsWithin(0, IdleSeconds * 1000), qPrintable(idle.output()));
        desktop.answers.insert(question, false);
        m_player->set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Paused") } });
        m_player->set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") } });
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, RetryMilliseconds + Timeout);
        QCOMPARE(desktop.calls.count(question), 2);
    }

    // MATE, for real: an inhibitor held through its session manager keeps the saver away; with
    // --hold-off-blanking the saver's showing holds MATE's screen saver off; and when MATE's
    // screen saver comes all the same (at its own time, or asked to), velorin-idle ends its saver,
    // which would otherwise cover MATE's or fight it for the player.
    void mateSession()
    {
        if (const QStringList missing = MateSession::missing(); !missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("missing: ") + missing.join(QLatin1Char(' '))));
        MateSession mate;
        QVERIFY2(mate.start(environment(), m_sandbox->path(QStringLiteral("home"))),
                 "mate-session did not put its names on the bus");
        QVERIFY2(mate.inhibit(), "gnome-session-inhibit's inhibitor did not take");
        addPlayer(QStringLiteral("Playing"));

        IdleProgram idle;
        idle.start(environment(), { QStringLiteral("--hold-off-blanking") });
        QVERIFY2(!idle.startsWithin(0, DecidedMilliseconds), qPrintable(idle.output()));
        mate.release();
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, RetryMilliseconds + Timeout);
        const qint64 saver = idle.starts().constFirst();
        QTRY_VERIFY2_WITH_TIMEOUT(
            mate.screenSaver({ QStringLiteral("--query") }).contains(QLatin1String("velorin-idle")),
            qPrintable(mate.screenSaver({ QStringLiteral("--query") }) + idle.output()), Timeout);

        mate.screenSaver({ QStringLiteral("--activate") });
        QTRY_VERIFY2_WITH_TIMEOUT(!isAlive(saver), qPrintable(idle.output()), Timeout);
        QVERIFY2(idle.isRunning(), qPrintable(idle.output()));
        QVERIFY(!mate.screenSaver({ QStringLiteral("--query") })
                     .contains(QLatin1String("velorin-idle")));
    }

    // A session that can't be watched any more ends velorin-idle with one line and status 1,
    // and the saver it started with it. A lost X server is seen at once, not at the next read of
    // the idle time a minute later.
    void lostSessionEndsIt_data()
    {
        QTest::addColumn<bool>("isDisplay");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("line");
        QTest::newRow("display") << true << "60s"
                                 << "velorin-idle: lost the X display";
        QTest::newRow("bus") << false << "2s"
                             << "velorin-idle: lost the session bus";
    }
    void lostSessionEndsIt()
    {
        QFETCH(bool, isDisplay);
        QFETCH(QString, after);
        QFETCH(QString, line);
        IdleProgram idle;
        idle.start(environment(),
                   { QStringLiteral("--when"), QStringLiteral("always"), QStringLiteral("--after"),
                     after });
        qint64 saver = 0;
        if (isDisplay) {
            QVERIFY2(!idle.startsWithin(0, 1000), qPrintable(idle.output()));
            x().stop();
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
            saver = idle.starts().constFirst();
            // The bus daemon tells its own process id.
            QDBusConnection bus
                = QDBusConnection::connectToBus(m_sandbox->busAddress(), QStringLiteral("lose"));
            const uint daemon
                = bus.interface()->servicePid(QStringLiteral("org.freedesktop.DBus")).value();
            QDBusConnection::disconnectFromBus(QStringLiteral("lose"));
            QVERIFY(daemon > 0);
            ::kill(pid_t(daemon), SIGKILL);
        }
        QVERIFY2(idle.m_process.waitForFinished(5000), qPrintable(idle.output()));
        QCOMPARE(idle.m_process.exitCode(), 1);
        QTRY_VERIFY2_WITH_TIMEOUT(idle.output().split(QLatin1Char('\n')).contains(line),
                                  qPrintable(idle.output()), Timeout);
        if (saver != 0)
            QTRY_VERIFY_WITH_TIMEOUT(!isAlive(saver), Timeout);
    }

    // A desktop service that never answers counts as no inhibitor, and is named once, not at
    // every question.
    void silentInhibitorSaidOnce()
    {
        FakeDesktopService desktop(m_sandbox->busAddress(),
                                   QStringLiteral("org.freedesktop.PowerManagement"),
                                   QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"));
        desktop.isSilent = true;
        addPlayer(QStringLiteral("Playing"));
        IdleProgram idle;
        idle.start(environment(), {});
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
        // Asked again once the user has come back and gone idle again.
        QVERIFY2(
            x().run(QStringLiteral("xdotool"),
                    { QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("20") }),
            qPrintable(x().error()));
        ::kill(pid_t(idle.starts().constFirst()), SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 2, Timeout);
        QCOMPARE(desktop.calls.count(QStringLiteral("HasInhibit")), 2);
        const QString line = QStringLiteral(
            "velorin-idle: org.freedesktop.PowerManagement did not answer in time whether idle is "
            "inhibited: counting it as not inhibiting");
        QCOMPARE(idle.output().split(QLatin1Char('\n')).count(line), 1);
    }

    // --hold-off-blanking holds the desktop's blanking while the saver shows, and lets go when
    // it ends.
    void holdOffBlankingWhileShowing()
    {
        FakeDesktopService screenSaver(m_sandbox->busAddress(),
                                       QStringLiteral("org.freedesktop.ScreenSaver"),
                                       QStringLiteral("/org/freedesktop/ScreenSaver"));
        screenSaver.answers.insert(QStringLiteral("Inhibit"), 7u);
        screenSaver.answers.insert(QStringLiteral("UnInhibit"), 7u);
        addPlayer(QStringLiteral("Playing"));
        IdleProgram idle;
        idle.start(environment(), { QStringLiteral("--hold-off-blanking") });
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(screenSaver.calls, QStringList { QStringLiteral("Inhibit") },
                                  Timeout);
        ::kill(pid_t(idle.starts().constFirst()), SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(
            screenSaver.calls,
            (QStringList { QStringLiteral("Inhibit"), QStringLiteral("UnInhibit") }), Timeout);
    }

    // On a bare X session, with no desktop service to ask, the X server's own screen saver is
    // suspended while the saver shows, and runs again once the music stops. (The server counts
    // its idle time afresh when the suspension ends, so a saver that ended would soon be started
    // again here while music played.)
    void holdOffBlankingOnBareX()
    {
        // The server's saver would come 3 s after the last input; velorin-idle's at 2 s.
        QVERIFY2(x().run(QStringLiteral("xset"), { QStringLiteral("s"), QStringLiteral("3") }),
                 qPrintable(x().error()));
        addPlayer(QStringLiteral("Playing"));
        IdleProgram idle;
        idle.start(environment(), { QStringLiteral("--hold-off-blanking") });
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
        QVERIFY2(!QTest::qWaitFor([&] { return isServerSaverOn(); }, 2500),
                 qPrintable(idle.output()));
        m_player->set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Paused") } });
        QTRY_VERIFY_WITH_TIMEOUT(isServerSaverOn(), Timeout);
        QVERIFY2(!idle.output().contains(QLatin1String("cannot hold")), qPrintable(idle.output()));
    }

    // sway 1.7's idle protocol: an idle inhibitor (a video player's) keeps the session from going
    // idle, so nothing starts; once it is gone, the saver starts.
    void swayInhibitorHoldsOffTheSaver()
    {
        const QStringList missing = Sandbox::missing({ QStringLiteral("sway") });
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("missing: ") + missing.join(QLatin1Char(' '))));
        HeadlessSway sway;
        QVERIFY2(sway.start(), qPrintable(sway.error()));
        QVERIFY2(sway.inhibit(), qPrintable(sway.error()));
        addPlayer(QStringLiteral("Playing"));

        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), sway.socket());
        IdleProgram idle;
        idle.start(env, {});
        // An inhibitor can only show in what does not happen: three idle periods without a start.
        QVERIFY2(!idle.startsWithin(0, 3 * IdleSeconds * 1000), qPrintable(idle.output()));
        QVERIFY2(idle.isRunning(), qPrintable(idle.output()));
        sway.release();
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
    }

    // GNOME: Mutter's idle monitor, found by velorin-idle itself on the session bus. A player
    // that starts while the session is already idle starts the saver then.
    void gnomeStartsWhenPlayingBeginsWhileIdle()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty())
            QSKIP("mutter is not installed");
        HeadlessMutter mutter;
        QVERIFY2(mutter.start(m_sandbox->busAddress()), qPrintable(mutter.log()));
        addPlayer(QStringLiteral("Paused"));

        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("DISPLAY"));
        IdleProgram idle;
        idle.start(env, {});
        QVERIFY2(!idle.startsWithin(0, DecidedMilliseconds), qPrintable(idle.output()));
        m_player->set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") } });
        // Without DISPLAY or WAYLAND_DISPLAY only Mutter's idle monitor can have started it.
        QTRY_COMPARE_WITH_TIMEOUT(idle.starts().size(), 1, Timeout);
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = x().environment(QProcessEnvironment::systemEnvironment());
        // The instance lock in the scenario's runtime folder, not in the user's.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_sandbox->path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sandbox->busAddress());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    void addPlayer(const QString &status)
    {
        m_player = std::make_unique<FakeMpris>(m_sandbox->busAddress(), QStringLiteral("fake"),
                                               QStringList { PlayerName });
        QVERIFY(m_player->isConnected());
        m_player->set({ { QStringLiteral("PlaybackStatus"), status } });
    }

    XSession &x() const { return m_sandbox->display(); }

    // Whether the X server's own screen saver is on now.
    bool isServerSaverOn() const
    {
        xcb_connection_t *connection
            = xcb_connect(x().display().toLocal8Bit().constData(), nullptr);
        bool isOn = false;
        if (!xcb_connection_has_error(connection)) {
            const xcb_window_t root
                = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_screensaver_query_info_reply_t *info = xcb_screensaver_query_info_reply(
                connection, xcb_screensaver_query_info(connection, root), nullptr);
            isOn = info && info->state == XCB_SCREENSAVER_STATE_ON;
            std::free(info);
        }
        xcb_disconnect(connection);
        return isOn;
    }

    // An X server and a bus for each case; the test talks on the bus too.
    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<FakeMpris> m_player;
};

QTEST_GUILESS_MAIN(TestIdle)
#include "tst_e2e_idle.moc"
