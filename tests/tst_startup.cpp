// SPDX-License-Identifier: MIT
#include "demarrage.h"
#include "instancelock.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Demarrage::Mode)

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
};

void TestStartup::modeFromCommandLine_data()
{
    using Mode = Demarrage::Mode;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Mode>("mode");
    QTest::newRow("empty") << QStringList() << Mode::Saver;
    QTest::newRow("S") << QStringList { QStringLiteral("/S") } << Mode::Saver;
    QTest::newRow("s") << QStringList { QStringLiteral("/s") } << Mode::Saver;
    QTest::newRow("c") << QStringList { QStringLiteral("/c") } << Mode::Configure;
    QTest::newRow("cColonHandle") << QStringList { QStringLiteral("/c:1234") } << Mode::Configure;
    QTest::newRow("pHandle") << QStringList { QStringLiteral("/p"), QStringLiteral("4242") }
                             << Mode::Preview;
    QTest::newRow("AHandle") << QStringList { QStringLiteral("/A"), QStringLiteral("99") }
                             << Mode::Password;
    QTest::newRow("Sfollowed") << QStringList { QStringLiteral("/Save") } << Mode::Saver;
    QTest::newRow("dashS") << QStringList { QStringLiteral("-s") } << Mode::Saver;
    QTest::newRow("dashRoot") << QStringList { QStringLiteral("-root") } << Mode::Saver;
    QTest::newRow("slashX") << QStringList { QStringLiteral("/x") } << Mode::Saver;
    QTest::newRow("slashOnly") << QStringList { QStringLiteral("/") } << Mode::Saver;
    // Only the first two characters of the whole command line count.
    QTest::newRow("slashBlankC") << QStringList { QStringLiteral("/"), QStringLiteral("C") }
                                 << Mode::Saver;
    QTest::newRow("secondArgIgnored")
        << QStringList { QStringLiteral("x"), QStringLiteral("/C") } << Mode::Saver;
}

void TestStartup::modeFromCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(Demarrage::Mode, mode);
    QCOMPARE(Demarrage::chooseMode(Demarrage::commandLine(arguments)), mode);
}

// A copy that holds the lock blocks others while it lives, and not a moment after it dies,
// however it dies.
void TestStartup::windowIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("id"); // -1: not an id
    QTest::newRow("hex") << QStringLiteral("0x2a00007") << qint64(0x2a00007);
    QTest::newRow("hexUpper") << QStringLiteral("0X2A00007") << qint64(0x2a00007);
    QTest::newRow("decimal") << QStringLiteral("44040199") << qint64(44040199);
    QTest::newRow("blanks") << QStringLiteral(" 0x1c00003\n") << qint64(0x1c00003);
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
    QTest::newRow("octalLooking") << QStringLiteral("010") << qint64(10);
    QTest::newRow("innerBlank") << QStringLiteral("12 34") << qint64(-1);
    QTest::newRow("arabicDigits") << QString::fromUtf8("\u0661\u0662") << qint64(-1);
}

void TestStartup::windowIds()
{
    QFETCH(QString, text);
    QFETCH(qint64, id);
    const std::optional<quint32> parsed = Demarrage::parseWindowId(text);
    if (id < 0)
        QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
    else
        QCOMPARE(parsed, std::optional<quint32>(quint32(id)));
}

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
    QTest::newRow("envNoSwitch") << QStringList() << QStringLiteral("77") << Mode::Saver
                                 << qint64(77) << false;
    QTest::newRow("envBlank") << QStringList() << QStringLiteral(" ") << Mode::Saver << qint64(0)
                              << false;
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
    QTest::newRow("optionOverEnv") << QStringList { option, QStringLiteral("5") }
                                   << QStringLiteral("0x9") << Mode::Saver << qint64(5) << false;
    QTest::newRow("optionOverSwitch")
        << QStringList { QStringLiteral("/C"), option, QStringLiteral("5") } << QString()
        << Mode::Saver << qint64(5) << false;
    // Switches that open no saver keep their meaning in a host's environment.
    QTest::newRow("configureInHost")
        << QStringList { QStringLiteral("/c") } << QStringLiteral("0x9") << Mode::Configure
        << qint64(0) << false;
    QTest::newRow("previewInHost") << QStringList { QStringLiteral("/p"), QStringLiteral("1") }
                                   << QStringLiteral("0x9") << Mode::Preview << qint64(0) << false;
    QTest::newRow("saverSwitchInHost")
        << QStringList { QStringLiteral("/S") } << QStringLiteral("0x9") << Mode::Saver << qint64(9)
        << false;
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
    const Demarrage::Launch launch = Demarrage::chooseLaunch(arguments, hostWindow);
    QCOMPARE(!launch.error.isEmpty(), isError);
    if (isError)
        return;
    QCOMPARE(launch.mode, mode);
    QCOMPARE(launch.isEmbedded(), windowId != 0);
    QCOMPARE(qint64(launch.windowId.value_or(0)), windowId);
    // Only the saver's own window is kept to one copy.
    QCOMPARE(launch.usesInstanceLock(), windowId == 0);
}

void TestStartup::lockHeldByLiveProcessOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velorin.lock"));
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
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

    QVERIFY(!InstanceLock(path).tryLock());

    ::kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(QFile::exists(path));
    QVERIFY(InstanceLock(path).tryLock());
}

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
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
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
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
}

// Hosts start one copy per monitor: with the lock held, an embedded copy still goes on to the
// display (and here fails there, which shows it got past the lock).
void TestStartup::embeddedCopyPassesTheLock()
{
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
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(second.readAllStandardError(),
             QByteArray("velorin: cannot connect to the display :nonexistent\n"));
}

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

void TestStartup::commandLinesWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // empty: DISPLAY is not set at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // what standard output begins with
    QTest::addColumn<QString>("error"); // standard error, whole
    const QString nowhere = QStringLiteral(":nonexistent");
    QTest::newRow("P") << QStringList { QStringLiteral("/P"), QStringLiteral("1234") } << nowhere
                       << 0 << QString() << QString();
    QTest::newRow("a") << QStringList { QStringLiteral("/a"), QStringLiteral("1234") } << nowhere
                       << 0 << QString() << QString();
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
    QTest::newRow("optionsNowhere")
        << QStringList { QStringLiteral("/C") } << nowhere << 1 << QString()
        << QStringLiteral("velorin: cannot connect to the display :nonexistent\n");
    // A host's window id that can't be read is an error, never a full-screen window instead.
    QTest::newRow("badWindowId") << QStringList { QStringLiteral("--window-id"),
                                                  QStringLiteral("0xzz") }
                                 << nowhere << 2 << QString()
                                 << QStringLiteral("velorin: not a window id: \"0xzz\"\n");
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
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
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
    if (output.isEmpty())
        QCOMPARE(shown, QString());
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error);
}

// Only a lock a live copy holds stops a start. A symbolic link in the lock's place is replaced
// (it is no copy's lock); a lock that can't be taken at all lets the start run and says why.
void TestStartup::lockFailsClosedOnlyForLiveCopy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<bool>("hasProblem");
    QTest::newRow("free") << QStringLiteral("free") << true << false;
    QTest::newRow("held") << QStringLiteral("held") << false << false;
    QTest::newRow("symlink") << QStringLiteral("symlink") << true << false;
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
    InstanceLock holder(path);
    if (kind == QLatin1String("held")) {
        QVERIFY(holder.tryLock());
    } else if (kind == QLatin1String("symlink")) {
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("noFolder")) {
        path = dir.filePath(QStringLiteral("missing/velorin.lock"));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    }

    InstanceLock lock(path);
    QCOMPARE(lock.tryLock(), runs);
    QCOMPARE(!lock.problem().isEmpty(), hasProblem);
    if (kind == QLatin1String("symlink")) {
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(!QFile::exists(target));
        QVERIFY(!InstanceLock(path).tryLock());
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
