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
    void lockHeldByLiveProcessOnly();
    void secondCopyExitsAtOnce_data();
    void secondCopyExitsAtOnce();
    void commandLinesWithoutDisplay_data();
    void commandLinesWithoutDisplay();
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
