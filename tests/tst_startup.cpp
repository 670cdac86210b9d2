// SPDX-License-Identifier: MIT
#include "demarrage.h"
#include "instancelock.h"
#include "playermessages.h"
#include "socketdevicelink.h"
#include "support/runas.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Tests, with Qt Test, how the screen saver binary picks its mode and launch from the command line
// and the host's environment, how it reads window ids, which package it names for a missing Qt
// platform plugin, and how its single-instance lock behaves. The pure choices in Demarrage and
// InstanceLock are driven by data rows; the other tests start the built binary from
// VELORIN_BIN_DIR under a chosen environment and compare its exit status, exit code, standard
// output and standard error. SaverRun runs the real saver on the offscreen platform with temporary
// settings, runtime and device folders, and records what a player-side SocketDeviceLink hears from
// it. Its calls go in this order: construct, optionally plant a conflicting file or device, start,
// waitForLoad, then signalAndWait. The lock tests also use fork with a pipe and RunAs to hold or
// open locks as a separate process or another user.
Q_DECLARE_METATYPE(Demarrage::Mode)

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each _data slot declares columns and adds rows; Qt Test then runs the slot of the same name
    // without the suffix once per row, and QFETCH reads that row's values.
    void modeFromCommandLine_data();
    void modeFromCommandLine();
    void windowIds_data();
    void windowIds();
    void launches_data();
    void launches();
    void lockHeldByLiveProcessOnly();
    void secondCopyExitsAtOnce_data();
    void secondCopyExitsAtOnce();
    void embeddedCopyPassesTheLock();
    void commandLinesWithoutDisplay_data();
    void commandLinesWithoutDisplay();
    void missingPlatformPluginNamesPackage_data();
    void missingPlatformPluginNamesPackage();
    void lockFailsClosedOnlyForLiveCopy_data();
    void lockFailsClosedOnlyForLiveCopy();
    void lockOfOursWithoutModeStillCounts();
    void signalEndsSaverAfterUnload_data();
    void signalEndsSaverAfterUnload();
    void saverSaysWhyInOneLine_data();
    void saverSaysWhyInOneLine();
};

namespace {

// Milliseconds, used for process start, process exit and message waits; some tests below pass the
// same 10000 as a literal.
constexpr int Timeout = 10000;

// The real saver on Qt's offscreen platform, with settings and devices of its own, heard as the
// player hears it: through a receiver on the saver's send device.
class SaverRun
{
public:
    // m_player is built from m_devices.path(), which works only because m_devices is declared
    // before m_player and so is constructed first; reordering the fields would hand the link an
    // unmade folder.
    SaverRun()
        : m_player(m_devices.path())
    {
        // Makes the parent of configFile() so tests can put a FIFO or folder where the settings
        // file goes before the saver starts.
        QDir(m_home.path()).mkpath(QStringLiteral("config/Velorin"));
        // Every message the player link receives is appended to heard in arrival order; the
        // device-name argument is ignored. With m_player as context, the connection goes away with
        // the link.
        QObject::connect(
            &m_player, &DeviceLink::SlinkeDeviceEvent, &m_player,
            [this](const QString &, const QString &message) { heard.append(message); });
    }

    QString configFile() const
    {
        // The settings path under the config folder that start() hands to the saver as
        // XDG_CONFIG_HOME; the expected error lines in saverSaysWhyInOneLine quote this exact
        // path.
        return m_home.filePath(QStringLiteral("config/Velorin/Velorin.conf"));
    }
    // Exposed so a test can attach more devices on the same link before start(), as the
    // receiveHeld row does.
    SocketDeviceLink &player() { return m_player; }
    QString devicePath(const QString &name) const { return m_devices.filePath(name); }

    bool start()
    {
        // The receiver is attached before the process starts, so no message the saver sends early
        // can go unheard. Any failure here or below returns false.
        if (!m_player.AttachDevice(PlayerMessages::SendDevice, DeviceType::Receive).isOk())
            return false;
        const QString runtime = m_home.filePath(QStringLiteral("runtime"));
        // The runtime folder is made fresh with owner-only mode; mkdir fails if it exists, so
        // start() succeeds at most once per SaverRun.
        if (::mkdir(QFile::encodeName(runtime).constData(), 0700) != 0)
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform needs no display, so the saver can run its full load in a test
        // environment.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Points the saver at the same short device folder the player link was built on, so both
        // sides meet on the same socket files.
        env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), m_devices.path());
        saver.setProcessEnvironment(env);
        // /S picks the saver mode, as the modeFromCommandLine rows show; the binary's folder comes
        // from the test's own environment.
        saver.start(qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin"),
                    { QStringLiteral("/S") });
        // Reports only that the process started, not that it loaded; waitForLoad covers that.
        return saver.waitForStarted(Timeout);
    }

    // Once the saver has asked for its first echo, its load is over.
    bool waitForLoad()
    {
        // qWaitFor processes events while it polls, which lets the link deliver messages into
        // heard; it returns false once Timeout passes without an echo request.
        return QTest::qWaitFor([this] { return heard.contains(PlayerMessages::EchoRequest); },
                               Timeout);
    }

    bool signalAndWait(int signal)
    {
        // False if the signal can't be sent or the saver hasn't ended within Timeout; kill runs
        // first, so waitForFinished never waits on an unsignalled saver.
        return ::kill(pid_t(saver.processId()), signal) == 0 && saver.waitForFinished(Timeout);
    }

    // Public so tests can read the exit status, exit code and standard error directly.
    QProcess saver;
    QStringList heard;

private:
    // Holds config/ and runtime/, both removed with the object.
    QTemporaryDir m_home;
    // Short, so that every device name fits a socket address.
    QTemporaryDir m_devices { QStringLiteral("/tmp/vs-XXXXXX") };
    // Its receiver on the saver's send device is what fills heard.
    SocketDeviceLink m_player;
};

}

// Unknown switches, dash forms and an empty command line all fall back to Saver; letters count in
// either case, so /s and /S agree.
void TestStartup::modeFromCommandLine_data()
{
    using Mode = Demarrage::Mode;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Mode>("mode");
    QTest::newRow("empty") << QStringList() << Mode::Saver;
    QTest::newRow("S") << QStringList { QStringLiteral("/S") } << Mode::Saver;
    QTest::newRow("s") << QStringList { QStringLiteral("/s") } << Mode::Saver;
    QTest::newRow("c") << QStringList { QStringLiteral("/c") } << Mode::Configure;
    // Anything after the letter, such as :1234 or the rest of /Save, leaves the mode as the letter
    // decides.
    QTest::newRow("cColonHandle") << QStringList { QStringLiteral("/c:1234") } << Mode::Configure;
    QTest::newRow("pHandle") << QStringList { QStringLiteral("/p"), QStringLiteral("4242") }
                             << Mode::Preview;
    QTest::newRow("AHandle") << QStringList { QStringLiteral("/A"), QStringLiteral("99") }
                             << Mode::Password;
    QTest::newRow("Sfollowed") << QStringList { QStringLiteral("/Save") } << Mode::Saver;
    QTest::newRow("dashS") << QStringList { QStringLiteral("-s") } << Mode::Saver;
    QTest::newRow("dashRoot") << QStringList { QStringLiteral("-root") } << Mode::Saver;
    // An unmatched letter or a bare slash is not an error: it still gives Saver.
    QTest::newRow("slashX") << QStringList { QStringLiteral("/x") } << Mode::Saver;
    QTest::newRow("slashOnly") << QStringList { QStringLiteral("/") } << Mode::Saver;
    // Only the first two characters of the whole command line count.
    QTest::newRow("slashBlankC") << QStringList { QStringLiteral("/"), QStringLiteral("C") }
                                 << Mode::Saver;
    // The /C in second place never turns the mode to Configure, because a first argument that is
    // no switch already decided it.
    QTest::newRow("secondArgIgnored")
        << QStringList { QStringLiteral("x"), QStringLiteral("/C") } << Mode::Saver;
}

void TestStartup::modeFromCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(Demarrage::Mode, mode);
    // chooseMode is fed commandLine(arguments), not the list, so each row checks both steps
    // together.
    QCOMPARE(Demarrage::chooseMode(Demarrage::commandLine(arguments)), mode);
}

// A copy that holds the lock blocks others while it lives, and not a moment after it dies,
// however it dies.
void TestStartup::windowIds_data()
{
    // Accepted ids are 1 to 0xffffffff, in decimal or with a 0x or 0X prefix, with blanks only
    // around the number; zero, signs, inner blanks and trailing junk are refused.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("id"); // -1: not an id
    QTest::newRow("hex") << QStringLiteral("0x2a00007") << qint64(0x2a00007);
    QTest::newRow("hexUpper") << QStringLiteral("0X2A00007") << qint64(0x2a00007);
    QTest::newRow("decimal") << QStringLiteral("44040199") << qint64(44040199);
    QTest::newRow("blanks") << QStringLiteral(" 0x1c00003\n") << qint64(0x1c00003);
    // The largest quint32 passes; the two over32Bits and decimalOver rows below are one past it
    // and are refused, hex and decimal alike.
    QTest::newRow("max") << QStringLiteral("0xffffffff") << qint64(0xffffffff);
    QTest::newRow("leadingZeros") << QStringLiteral("0x00000042") << qint64(0x42);
    QTest::newRow("empty") << QString() << qint64(-1);
    QTest::newRow("zero") << QStringLiteral("0") << qint64(-1);
    QTest::newRow("hexZero") << QStringLiteral("0x0") << qint64(-1);
    QTest::newRow("prefixOnly") << QStringLiteral("0x") << qint64(-1);
    QTest::newRow("over32Bits") << QStringLiteral("0x100000000") << qint64(-1);
    QTest::newRow("decimalOver") << QStringLiteral("4294967296") << qint64(-1);
    QTest::newRow("negative") << QStringLiteral("-5") << qint64(-1);
    QTest::newRow("plus") << QStringLiteral("+5") << qint64(-1);
    QTest::newRow("hexSign") << QStringLiteral("0x-5") << qint64(-1);
    QTest::newRow("hexWithoutPrefix") << QStringLiteral("2a00007") << qint64(-1);
    QTest::newRow("trailing") << QStringLiteral("123abc") << qint64(-1);
    // A leading zero does not mean octal: "010" reads as decimal 10, not 8.
    QTest::newRow("octalLooking") << QStringLiteral("010") << qint64(10);
    QTest::newRow("innerBlank") << QStringLiteral("12 34") << qint64(-1);
    // Digits outside ASCII are refused even though they are digits.
    QTest::newRow("arabicDigits") << QString::fromUtf8("\u0661\u0662") << qint64(-1);
}

void TestStartup::windowIds()
{
    QFETCH(QString, text);
    QFETCH(qint64, id);
    // An empty optional means "not an id"; the -1 in the id column stands for that.
    const std::optional<quint32> parsed = Demarrage::parseWindowId(text);
    // On failure the message shows the value that was wrongly parsed.
    if (id < 0)
        QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
    else
        QCOMPARE(parsed, std::optional<quint32>(quint32(id)));
}

// The host window text plays the part of the host's environment variable; an error row checks only
// that an error came back.
void TestStartup::launches_data()
{
    using Mode = Demarrage::Mode;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("hostWindow"); // $XSCREENSAVER_WINDOW
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<qint64>("windowId"); // 0: the saver's own window
    QTest::addColumn<bool>("isError");
    const QString root = QStringLiteral("--root");
    const QString option = QStringLiteral("--window-id");
    QTest::newRow("nothing") << QStringList() << QString() << Mode::Saver << qint64(0) << false;
    QTest::newRow("rootAlone") << QStringList { root } << QString() << Mode::Saver << qint64(0)
                               << false;
    QTest::newRow("dashRootAlone") << QStringList { QStringLiteral("-root") } << QString()
                                   << Mode::Saver << qint64(0) << false;
    QTest::newRow("xscreensaver") << QStringList { root } << QStringLiteral("0x2a00007")
                                  << Mode::Saver << qint64(0x2a00007) << false;
    QTest::newRow("xsecurelock") << QStringList { QStringLiteral("-root") }
                                 << QStringLiteral("44040199") << Mode::Saver << qint64(44040199)
                                 << false;
    // The host's variable alone embeds the saver even without --root or -root.
    QTest::newRow("envNoSwitch") << QStringList() << QStringLiteral("77") << Mode::Saver
                                 << qint64(77) << false;
    // A blank host value counts as absent and gives the saver's own window, unlike the unreadable
    // "0xzz" in envBadId, which is an error.
    QTest::newRow("envBlank") << QStringList() << QStringLiteral(" ") << Mode::Saver << qint64(0)
                              << false;
    // Option values follow the same id rules, so "0x10" gives 16.
    QTest::newRow("option") << QStringList { option, QStringLiteral("0x10") } << QString()
                            << Mode::Saver << qint64(16) << false;
    QTest::newRow("optionEquals") << QStringList { QStringLiteral("--window-id=12") } << QString()
                                  << Mode::Saver << qint64(12) << false;
    // The X toolkit's spelling, as hacks written for xscreensaver take it.
    QTest::newRow("toolkitOption")
        << QStringList { QStringLiteral("-window-id"), QStringLiteral("0x10") } << QString()
        << Mode::Saver << qint64(16) << false;
    QTest::newRow("toolkitOptionEquals") << QStringList { root, QStringLiteral("-window-id=12") }
                                         << QString() << Mode::Saver << qint64(12) << false;
    QTest::newRow("toolkitOptionWithoutId") << QStringList { QStringLiteral("-window-id") }
                                            << QString() << Mode::Saver << qint64(0) << true;
    QTest::newRow("optionAfterRoot") << QStringList { root, option, QStringLiteral("5") }
                                     << QString() << Mode::Saver << qint64(5) << false;
    // The option wins over the host's variable: 5, not 9.
    QTest::newRow("optionOverEnv") << QStringList { option, QStringLiteral("5") }
                                   << QStringLiteral("0x9") << Mode::Saver << qint64(5) << false;
    // A window id given on the command line makes it Saver even after /C.
    QTest::newRow("optionOverSwitch")
        << QStringList { QStringLiteral("/C"), option, QStringLiteral("5") } << QString()
        << Mode::Saver << qint64(5) << false;
    // Switches that open no saver keep their meaning in a host's environment.
    QTest::newRow("configureInHost")
        << QStringList { QStringLiteral("/c") } << QStringLiteral("0x9") << Mode::Configure
        << qint64(0) << false;
    QTest::newRow("previewInHost") << QStringList { QStringLiteral("/p"), QStringLiteral("1") }
                                   << QStringLiteral("0x9") << Mode::Preview << qint64(0) << false;
    // /S in a host keeps the host's window: 0x9 gives id 9, while /c and /p above ignore it.
    QTest::newRow("saverSwitchInHost")
        << QStringList { QStringLiteral("/S") } << QStringLiteral("0x9") << Mode::Saver << qint64(9)
        << false;
    // A missing, unreadable or empty option value is an error rather than a fall back to a
    // full-screen window.
    QTest::newRow("optionWithoutId")
        << QStringList { option } << QString() << Mode::Saver << qint64(0) << true;
    QTest::newRow("optionBadId") << QStringList { option, QStringLiteral("window") } << QString()
                                 << Mode::Saver << qint64(0) << true;
    QTest::newRow("optionEmptyEquals") << QStringList { QStringLiteral("--window-id=") }
                                       << QString() << Mode::Saver << qint64(0) << true;
    QTest::newRow("envBadId") << QStringList { root } << QStringLiteral("0xzz") << Mode::Saver
                              << qint64(0) << true;
}

void TestStartup::launches()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, hostWindow);
    QFETCH(Demarrage::Mode, mode);
    QFETCH(qint64, windowId);
    QFETCH(bool, isError);
    // Takes the raw argument list and the host's variable text together, so precedence between
    // them is decided in one place.
    const Demarrage::Launch launch = Demarrage::chooseLaunch(arguments, hostWindow);
    // The error text is empty exactly when the launch is usable; other fields are not checked when
    // it is not.
    QCOMPARE(!launch.error.isEmpty(), isError);
    if (isError)
        return;
    QCOMPARE(launch.mode, mode);
    // Embedded exactly when a window id came back, from either source.
    QCOMPARE(launch.isEmbedded(), windowId != 0);
    QCOMPARE(qint64(launch.windowId.value_or(0)), windowId);
    // Only the saver's own window is kept to one copy.
    QCOMPARE(launch.usesInstanceLock(), windowId == 0);
}

// The child takes the lock and reports over a pipe, then pauses so it stays alive holding it until
// killed.
void TestStartup::lockHeldByLiveProcessOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velorin.lock"));
    // The pipe orders the steps: the parent tests the lock only after the child has tried.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child never reaches ::_exit in practice; SIGKILL ends it inside pause(), so the lock's
    // destructor never runs.
    if (child == 0) {
        InstanceLock lock(path);
        const char held = lock.tryLock() ? 1 : 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    QCOMPARE(::read(ready[0], &held, 1), ssize_t(1));
    ::close(ready[0]);
    QCOMPARE(held, char(1));

    // A fresh lock in this process is refused while the child lives; the temporary is destroyed at
    // once.
    QVERIFY(!InstanceLock(path).tryLock());

    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it is gone before the lock is tried again.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The file outlives its holder; what blocks a start is a live holder, not the file's presence.
    QVERIFY(QFile::exists(path));
    QVERIFY(InstanceLock(path).tryLock());
}

// Both the saver and the options switch must give way to a held lock.
void TestStartup::secondCopyExitsAtOnce_data()
{
    QTest::addColumn<QString>("switchText");
    QTest::newRow("S") << QStringLiteral("/S");
    QTest::newRow("C") << QStringLiteral("/C");
}

void TestStartup::secondCopyExitsAtOnce()
{
    QFETCH(QString, switchText);
    QTemporaryDir runtime;
    // The runtime folder is made owner-only, as SaverRun::start also makes it.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Held in this test process for the whole test, so the child meets a live holder.
    InstanceLock first(runtime.filePath(QStringLiteral("velorin.lock")));
    QVERIFY(first.tryLock());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Were it to open a window, it would have to connect to a display that is not there.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":nonexistent"));
    second.setProcessEnvironment(env);
    second.start(qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin"),
                 { switchText });
    // The same 10000 ms as Timeout.
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // A second copy must leave silently with code 0; any output, such as a display error, would
    // show it went past the lock.
    QCOMPARE(second.readAllStandardError(), QByteArray());
}

// Hosts start one copy per monitor: with the lock held, an embedded copy still goes on to the
// display (and here fails there, which shows it got past the lock).
void TestStartup::embeddedCopyPassesTheLock()
{
    // Same set-up as secondCopyExitsAtOnce, plus the host's window variable, so the only
    // difference is the embedded launch.
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    InstanceLock first(runtime.filePath(QStringLiteral("velorin.lock")));
    QVERIFY(first.tryLock());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":nonexistent"));
    env.insert(QStringLiteral("XSCREENSAVER_WINDOW"), QStringLiteral("0x42"));
    second.setProcessEnvironment(env);
    second.start(qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin"),
                 { QStringLiteral("--root") });
    QVERIFY(second.waitForFinished(10000));
    // Exit code 1 with the display message, instead of the silent 0 above, is the proof the lock
    // did not stop it.
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(second.readAllStandardError(),
             QByteArray("velorin: cannot connect to the display :nonexistent\n"));
}

// Both wayland plugin names map to the same package; an unknown plugin or any other message gives
// an empty string.
void TestStartup::missingPlatformPluginNamesPackage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("package");
    QTest::newRow("wayland") << QStringLiteral(
        "Could not find the Qt platform plugin \"wayland\" in \"\"")
                             << QStringLiteral("qt6-wayland");
    QTest::newRow("waylandEgl") << QStringLiteral(
        "Could not find the Qt platform plugin \"wayland-egl\" in \"/x\"")
                                << QStringLiteral("qt6-wayland");
    QTest::newRow("xcb") << QStringLiteral("Could not find the Qt platform plugin \"xcb\" in \"\"")
                         << QStringLiteral("qt6-qpa-plugins");
    QTest::newRow("unknown") << QStringLiteral(
        "Could not find the Qt platform plugin \"nosuch\" in \"\"")
                             << QString();
    QTest::newRow("otherMessage") << QStringLiteral("could not connect to display :5") << QString();
}

void TestStartup::missingPlatformPluginNamesPackage()
{
    QFETCH(QString, message);
    QFETCH(QString, package);
    QCOMPARE(Demarrage::platformPluginPackage(message), package);
}

// The platform is forced to X with a display that is absent or unreachable, so each row shows
// which switches need a display.
void TestStartup::commandLinesWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // empty: DISPLAY is not set at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // what standard output begins with
    QTest::addColumn<QString>("error"); // standard error, whole
    const QString nowhere = QStringLiteral(":nonexistent");
    // Preview and password switches, in either case, exit 0 with no output and no error even
    // without a display.
    QTest::newRow("P") << QStringList { QStringLiteral("/P"), QStringLiteral("1234") } << nowhere
                       << 0 << QString() << QString();
    QTest::newRow("a") << QStringList { QStringLiteral("/a"), QStringLiteral("1234") } << nowhere
                       << 0 << QString() << QString();
    // For --help the whole first line is the prefix; for -h, with DISPLAY unset, only its start.
    QTest::newRow("help") << QStringList { QStringLiteral("--help") } << nowhere << 0
                          << QStringLiteral("Usage: velorin [/S | /C | /P | /A]\n") << QString();
    QTest::newRow("h") << QStringList { QStringLiteral("-h") } << QString() << 0
                       << QStringLiteral("Usage: velorin") << QString();
    QTest::newRow("version") << QStringList { QStringLiteral("--version") } << nowhere << 0
                             << QStringLiteral("velorin ") << QString();
    // The saver and the options window need a display, and say so in one line.
    QTest::newRow("saverUnset") << QStringList { QStringLiteral("/S") } << QString() << 1
                                << QString()
                                << QStringLiteral(
                                       "velorin: no display to show on (DISPLAY is not set)\n");
    // An unreachable display gives exit code 1 and one line naming it, unlike the unset case,
    // which says DISPLAY is not set.
    QTest::newRow("optionsNowhere")
        << QStringList { QStringLiteral("/C") } << nowhere << 1 << QString()
        << QStringLiteral("velorin: cannot connect to the display :nonexistent\n");
    // A host's window id that can't be read is an error, never a full-screen window instead.
    QTest::newRow("badWindowId") << QStringList { QStringLiteral("--window-id"),
                                                  QStringLiteral("0xzz") }
                                 << nowhere << 2 << QString()
                                 << QStringLiteral("velorin: not a window id: \"0xzz\"\n");
    // A readable embedded id passes parsing and fails on the display with code 1; code 2 marks an
    // unreadable id.
    QTest::newRow("embeddedNowhere")
        << QStringList { QStringLiteral("--root"), QStringLiteral("--window-id"),
                         QStringLiteral("0x42") }
        << nowhere << 1 << QString()
        << QStringLiteral("velorin: cannot connect to the display :nonexistent\n");
}

void TestStartup::commandLinesWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With WAYLAND_DISPLAY removed as well, the binary can only try X, so results don't depend on
    // the session running the tests.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An empty column removes DISPLAY entirely, which is needed for the "not set" message rather
    // than "cannot connect".
    if (display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin"), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString shown = QString::fromLocal8Bit(process.readAllStandardOutput());
    QVERIFY2(shown.startsWith(output), qPrintable(shown));
    // An empty prefix matches any output, so such rows demand no output at all.
    if (output.isEmpty())
        QCOMPARE(shown, QString());
    // Standard error is compared whole, so an extra line fails the row.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error);
}

// Only a lock a live copy holds stops a start. A symbolic link in the lock's place is replaced
// (it is no copy's lock); a lock that can't be taken at all lets the start run and says why.
void TestStartup::lockFailsClosedOnlyForLiveCopy_data()
{
    // kind sets the state of the lock path before tryLock; runs is the expected tryLock result and
    // hasProblem whether problem() says why.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<bool>("hasProblem");
    QTest::newRow("free") << QStringLiteral("free") << true << false;
    // A lock held by another object in this same process still stops a start.
    QTest::newRow("held") << QStringLiteral("held") << false << false;
    QTest::newRow("symlink") << QStringLiteral("symlink") << true << false;
    // A missing folder or a folder at the lock path makes tryLock succeed with a problem: the lock
    // fails open there.
    QTest::newRow("noFolder") << QStringLiteral("noFolder") << true << true;
    QTest::newRow("directory") << QStringLiteral("directory") << true << true;
}

void TestStartup::lockFailsClosedOnlyForLiveCopy()
{
    QFETCH(QString, kind);
    QFETCH(bool, runs);
    QFETCH(bool, hasProblem);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("velorin.lock"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // Built for every kind but locked only for "held"; it lives to the end so that hold persists
    // through the check.
    InstanceLock holder(path);
    if (kind == QLatin1String("held")) {
        QVERIFY(holder.tryLock());
    } else if (kind == QLatin1String("symlink")) {
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("noFolder")) {
        // Repointing path after holder was built leaves holder on the old path, unused.
        path = dir.filePath(QStringLiteral("missing/velorin.lock"));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    }

    InstanceLock lock(path);
    QCOMPARE(lock.tryLock(), runs);
    QCOMPARE(!lock.problem().isEmpty(), hasProblem);
    // The link was replaced, not followed (target never appears), and the new file is really held:
    // a third lock is refused.
    if (kind == QLatin1String("symlink")) {
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(!QFile::exists(target));
        QVERIFY(!InstanceLock(path).tryLock());
    }
}

// A lock file of ours whose mode was taken away: the next start gives it back instead of running
// beside a copy that may hold it, and the lock still fails closed. As another user than root,
// who may open any file.
void TestStartup::lockOfOursWithoutModeStillCounts()
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QString path = dir.filePath(QStringLiteral("velorin.lock"));
    const QByteArray encoded = QFile::encodeName(path);
    // Root may open any file whatever its mode, so as root the work runs as RunAs::Nobody;
    // otherwise as the current user.
    const uid_t user = ::geteuid() == 0 ? RunAs::Nobody : ::geteuid();
    // The other user needs the folder to create the lock file in it.
    if (user != ::geteuid())
        QVERIFY(::chown(folder.constData(), user, user) == 0);
    // The lambda's outcome comes back as text, so every outcome is compared in one QCOMPARE.
    const QString result = RunAs::resultAs(user, [&] {
        // The file is created and then stripped of every mode bit, leaving a lock file its owner
        // can't open.
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::fchmod(fd, 0) != 0 || ::close(fd) != 0)
            return QStringLiteral("no lock file made");
        InstanceLock first(path);
        // First must both run and report no problem: giving the mode back is not a problem.
        const bool isFirstTaken = first.tryLock() && first.problem().isEmpty();
        InstanceLock second(path);
        // Must stop, because first still holds the lock.
        const bool isSecondTaken = second.tryLock();
        return QStringLiteral("first %1, second %2")
            .arg(isFirstTaken ? QStringLiteral("runs") : QStringLiteral("stops"),
                 isSecondTaken ? QStringLiteral("runs") : QStringLiteral("stops"));
    });
    QCOMPARE(result, QStringLiteral("first runs, second stops"));
    // After the run, owner read and write are back on the file.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOwner | QFile::WriteOwner),
             QFile::ReadOwner | QFile::WriteOwner);
}

void TestStartup::signalEndsSaverAfterUnload_data()
{
    QTest::addColumn<int>("signal");
    // The rows cover each signal a host may end the saver with.
    QTest::newRow("term") << SIGTERM;
    // A screen locker's reset.
    QTest::newRow("usr1") << SIGUSR1;
    QTest::newRow("int") << SIGINT;
    QTest::newRow("hup") << SIGHUP;
}

// Whatever signal a host ends the saver with, the player hears both requests withdrawn and the
// device files go; then the saver ends by that very signal.
void TestStartup::signalEndsSaverAfterUnload()
{
    QFETCH(int, signal);
    SaverRun run;
    QVERIFY(run.start());
    QVERIFY(run.waitForLoad());
    // Messages heard up to this point belong to the load; the count after it is the unload's.
    const qsizetype mark = run.heard.size();

    QVERIFY(run.signalAndWait(signal));
    // A crash exit whose code equals the signal: the saver ended by the signal itself rather than
    // calling exit.
    QCOMPARE(run.saver.exitStatus(), QProcess::CrashExit);
    QCOMPARE(run.saver.exitCode(), signal);
    // Exactly two messages after the mark; QTRY keeps processing events, so messages sent just
    // before the exit still arrive.
    QTRY_COMPARE_WITH_TIMEOUT(run.heard.size(), mark + 2, Timeout);
    for (const QString &message : run.heard.mid(mark))
        QVERIFY2(message.endsWith(QLatin1String("[off]")), qPrintable(message));
    // Both the receive device and its .lock file must be gone once the saver has ended.
    QVERIFY(!QFileInfo::exists(run.devicePath(PlayerMessages::ReceiveDevice)));
    QVERIFY(!QFileInfo::exists(
        run.devicePath(PlayerMessages::ReceiveDevice + QStringLiteral(".lock"))));
}

void TestStartup::saverSaysWhyInOneLine_data()
{
    QTest::addColumn<QString>("kind");
    // %1 and %2 are replaced in the test, not by QString::arg.
    QTest::addColumn<QString>("line"); // %1: the settings file, %2: this process's id
    // The test's own link holds the receive device here, so the pid in the line is this test
    // process's id.
    QTest::newRow("receiveHeld")
        << QStringLiteral("receiveHeld")
        << QStringLiteral("velorin: another program holds cdjr (pid %2): the player's "
                          "messages will not reach this saver");
    QTest::newRow("settingsFifo") << QStringLiteral("settingsFifo")
                                  << QStringLiteral(
                                         "velorin: settings file %1 is a FIFO, not a regular file: "
                                         "using the defaults");
    QTest::newRow("settingsFolder")
        << QStringLiteral("settingsFolder")
        << QStringLiteral("velorin: settings file %1 is a folder, not a regular file: "
                          "using the defaults");
}

// A saver that runs blank, or without the user's settings, says why in one line, and still
// starts and ends as usual (a FIFO never holds it up).
void TestStartup::saverSaysWhyInOneLine()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);
    SaverRun run;
    // Encoded for the POSIX calls that plant the FIFO or folder.
    const QByteArray config = QFile::encodeName(run.configFile());
    // Each conflict is set up before start(), so the saver meets it during its load.
    if (kind == QLatin1String("receiveHeld"))
        QVERIFY(
            run.player().AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Receive).isOk());
    else if (kind == QLatin1String("settingsFifo"))
        QVERIFY(::mkfifo(config.constData(), 0600) == 0);
    else if (kind == QLatin1String("settingsFolder"))
        QVERIFY(::mkdir(config.constData(), 0700) == 0);
    // Despite the problem the saver must still load, asking for its echo, and end on SIGTERM.
    QVERIFY(run.start());
    QVERIFY(run.waitForLoad());
    QVERIFY(run.signalAndWait(SIGTERM));

    // line is this row's copy, so replacing in place changes no other row.
    const QString expected
        = line.replace(QLatin1String("%1"), run.configFile())
              .replace(QLatin1String("%2"), QString::number(QCoreApplication::applicationPid()));
    // Empty pieces, such as after the final newline, are dropped.
    const QStringList lines = QString::fromLocal8Bit(run.saver.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one match: a missing or repeated line fails, and the failure message shows all of
    // standard error.
    QVERIFY2(lines.count(expected) == 1, qPrintable(lines.join(QLatin1Char('\n'))));
}

// A main without a GUI application, since every window belongs to the child processes; the moc
// include is needed because TestStartup is declared with Q_OBJECT in this .cpp.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
