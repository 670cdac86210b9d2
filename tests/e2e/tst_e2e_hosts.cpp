// SPDX-License-Identifier: MIT
//
// The real velorin inside the real screen-saver hosts on a private X server: xscreensaver starts
// it as a hack with $XSCREENSAVER_WINDOW, xsecurelock as its saver module on a locked screen.
// velorin-link listens on "cdj" in the player's role. Each case checks that the display is drawn
// into the host's window at its size with the title on it, and that when the host ends the saver
// with SIGTERM the player hears both "[off]" requests, the saver's devices are gone and so is
// the process.
//
// The hosts refuse to run as root (xscreensaver) or would lock root's screen, so every program of
// a scenario runs in a Sandbox, as the unprivileged user when the test is root.

#include "colour.h"
#include "requesttext.h"
#include "sandbox.h"
#include "settingsstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int Timeout = 15000;

const QString ItemOff = requestText(PlayerMessages::Request::Kind::NotifyItem);
const QString TimecodeOff = requestText(PlayerMessages::Request::Kind::NotifyTimecode);
const QString Song = QStringLiteral("Lanterns over the Bay");
// Dark green: neither the hosts' black nor the title's white.
constexpr qint32 Background = 0x00005000;

// The process id of a running velorin started with arguments, or 0.
qint64 findSaver(const QString &argument)
{
    const QByteArray program = QFile::encodeName(Sandbox::binDir() + QStringLiteral("/velorin"));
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

// One host on its own X server, in a sandbox.
class HostRun
{
public:
    ~HostRun()
    {
        // The host first, then whatever it left behind.
        if (m_host)
            endProcess(*m_host);
        if (m_saverPid > 0 && !isGone(m_saverPid))
            ::kill(pid_t(m_saverPid), SIGKILL);
    }

    // Everything up to the saver drawing in the host's window and asking for the player's
    // notifications. host is "xscreensaver" or "xsecurelock".
    bool start(const QString &host)
    {
        if (const QString why = sandbox.setUp(); !why.isEmpty())
            return fail(why);
        if (!QDir().mkpath(sandbox.path(QStringLiteral("home/.config/Velorin"))))
            return fail(QStringLiteral("no configuration folder"));
        SettingsStore settings(sandbox.settingsFile());
        if (!settings.save(SettingsKeys::ColourSection, SettingsKeys::Background,
                           Colour::toText(Background)))
            return fail(QStringLiteral("cannot store the background colour"));
        sandbox.writeFile(QStringLiteral("home/.xscreensaver"),
                          QStringLiteral("timeout: 0:30:00\nlock: False\nsplash: False\n"
                                         "fade: False\nunfade: False\nmode: one\nselected: 0\n"
                                         "programs: \"Velorin\" %1/velorin --root \\n\n")
                              .arg(Sandbox::binDir())
                              .toUtf8());
        if (const QString why
            = sandbox.handOver({ QStringLiteral("home/.config/Velorin"),
                                 QStringLiteral("home/.config/Velorin/Velorin.conf"),
                                 QStringLiteral("home/.xscreensaver") });
            !why.isEmpty())
            return fail(why);

        if (!sandbox.startDisplay())
            return fail(sandbox.error());

        // The player's part first: the saver asks for notifications as soon as it starts.
        if (!player.start(sandbox, QStringLiteral("cdj")))
            return fail(QStringLiteral("velorin-link never listened on cdj: ")
                        + player.errorOutput());

        if (host == QLatin1String("xscreensaver")) {
            m_host
                = &sandbox.start(QStringLiteral("xscreensaver"), { QStringLiteral("-no-splash") });
            // The daemon takes commands once it has made its window.
            const auto activated = [this] {
                return sandbox.run(QStringLiteral("xscreensaver-command"),
                                   { QStringLiteral("-activate") });
            };
            if (!QTest::qWaitFor(activated, Timeout))
                return fail(QStringLiteral("xscreensaver never took -activate: ")
                            + sandbox.error());
            m_saverArgument = QStringLiteral("--root");
        } else {
            QProcessEnvironment saver;
            saver.insert(QStringLiteral("XSECURELOCK_SAVER"),
                         Sandbox::binDir() + QStringLiteral("/velorin"));
            m_host = &sandbox.start(QStringLiteral("xsecurelock"), {}, saver);
            m_saverArgument = QStringLiteral("-root");
        }
        if (!m_host->waitForStarted(Timeout))
            return fail(host + QStringLiteral(" did not start: ") + m_host->errorString());

        if (!QTest::qWaitFor([this] { return player.hasHeard(PlayerMessages::EchoRequest); },
                             Timeout))
            return fail(QStringLiteral("the saver never asked for an echo; host says: ")
                        + QString::fromLocal8Bit(m_host->readAllStandardError()));
        m_saverPid = findSaver(m_saverArgument);
        if (m_saverPid == 0)
            return fail(QStringLiteral("no velorin ") + m_saverArgument + QStringLiteral(" runs"));
        if (!QFileInfo::exists(sandbox.devicePath(QStringLiteral("cdjr"))))
            return fail(QStringLiteral("the saver receives somewhere else than ")
                        + sandbox.path(QStringLiteral("devices")));
        player.mark();
        return true;
    }

    // Sends a message to the saver's receiving device, as the player.
    bool send(const QString &message)
    {
        if (sandbox.run(Sandbox::binDir() + QStringLiteral("/velorin-link"),
                        { QStringLiteral("send"), QStringLiteral("cdjr"), message }))
            return true;
        return fail(sandbox.error());
    }

    // The whole screen as it is now, or a null image.
    QImage screenshot()
    {
        const QString file = sandbox.path(QStringLiteral("screen.png"));
        if (!sandbox.display().run(QStringLiteral("import"),
                                   { QStringLiteral("-window"), QStringLiteral("root"), file }))
            return {};
        return QImage(file);
    }

    // Ends the saver as the host does; the host then sends it SIGTERM.
    bool endFromHost(const QString &host)
    {
        if (host == QLatin1String("xscreensaver")) {
            if (sandbox.run(QStringLiteral("xscreensaver-command"),
                            { QStringLiteral("-deactivate") }))
                return true;
            return fail(sandbox.error());
        }
        m_host->terminate();
        return true;
    }

    qint64 saverPid() const { return m_saverPid; }
    QString error() const { return m_error; }

    Sandbox sandbox;
    Listener player;

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QProcess *m_host = nullptr;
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
    const QStringList missing = XSession::missingTools()
        + Sandbox::missing({ QStringLiteral("xscreensaver"), QStringLiteral("xscreensaver-command"),
                             QStringLiteral("xsecurelock"), QStringLiteral("import") });
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QStringLiteral(", "))
                         + QStringLiteral(" (scripts/install-deps installs them)")));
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

    QVERIFY2(run.send(PlayerMessages::playingMessage({ QStringLiteral("Harbour Lights"),
                                                       QStringLiteral("Mira Solvang"),
                                                       Song,
                                                       QStringLiteral("3:21"),
                                                       {},
                                                       false })),
             qPrintable(run.error()));
    QVERIFY2(QTest::qWaitFor([&] { return titlePixels(run.screenshot()) > 100; }, Timeout),
             "the title never showed in the host's window");
    run.player.mark();

    QElapsedTimer ending;
    ending.start();
    QVERIFY2(run.endFromHost(host), qPrintable(run.error()));
    QVERIFY(QTest::qWaitFor([&] { return isGone(run.saverPid()); }, Timeout));
    const qint64 elapsed = ending.elapsed();
    // The saver's answer to the item (its playlist request) may arrive after the mark; the
    // withdrawals are the last it says.
    QTRY_COMPARE_WITH_TIMEOUT(run.player.heard().mid(run.player.heard().size() - 2),
                              QStringList({ ItemOff, TimecodeOff }), Timeout);
    QVERIFY(!QFileInfo::exists(run.sandbox.devicePath(QStringLiteral("cdjr"))));
    QVERIFY(!QFileInfo::exists(run.sandbox.devicePath(QStringLiteral("cdjr.lock"))));
    // A figure, not a limit: bench/embedded.py measures it properly.
    qInfo("%s: %lld ms from the host's end to the saver gone", qPrintable(host), elapsed);
}

QTEST_GUILESS_MAIN(TestE2eHosts)
#include "tst_e2e_hosts.moc"
