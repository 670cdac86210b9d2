// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The hand-over adapters, each run with a PATH that holds only fake tools: a fake records how it
// was called and exits with the status it was given.
class TestAdapters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handsOverThroughItsTool_data();
    void handsOverThroughItsTool();
};

// Each row names an adapter script, the fake tools to put on PATH, the one argument the adapter
// gets, the exit status expected, the calls it must make in order, and how many lines it writes to
// standard error.
void TestAdapters::handsOverThroughItsTool_data()
{
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QStringList>("tools"); // "name" exits 0, "name=N" exits N
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("status"); // -1: any failure
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("errorLines");

    // Adapter file names, relative to VELORIN_SAVERS_SOURCE_DIR, which handsOverThroughItsTool
    // puts in front of them.
    const QString xscreensaver = QStringLiteral("xscreensaver.scr");
    const QString lock = QStringLiteral("lock-screen.scr");
    const QString blank = QStringLiteral("blank-screen.scr");
    // Each call is written the way a fake records it: its bare name, a blank, then its arguments
    // joined by blanks, so these strings must match that record line exactly.
    const QString activate = QStringLiteral("xscreensaver-command -activate");
    const QString logind = QStringLiteral("loginctl lock-session");
    const QString xdg = QStringLiteral("xdg-screensaver lock");
    const QString xset = QStringLiteral("xset s activate");
    const QString dpms = QStringLiteral("xset dpms force off");
    // The tools string is split on blanks with empty parts skipped, so "" gives no tools at all:
    // bin stays empty and every lookup through PATH fails.
    const auto row = [](const char *tag, const QString &adapter, const char *tools,
                        const char *argument, int status, const QStringList &calls,
                        int errorLines) {
        QTest::newRow(tag) << adapter
                           << QString::fromLatin1(tools).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                           << QString::fromLatin1(argument) << status << calls << errorLines;
    };
    row("xscreensaver", xscreensaver, "xscreensaver-command", "/S", 0, { activate }, 0);
    row("xscreensaverLower", xscreensaver, "xscreensaver-command", "/s", 0, { activate }, 0);
    // The fake exits 1 and the adapter is expected to pass that status on, unlike the Missing
    // rows, where any nonzero status will do.
    row("xscreensaverNoDaemon", xscreensaver, "xscreensaver-command=1", "/S", 1, { activate }, 0);
    row("xscreensaverMissing", xscreensaver, "", "/S", -1, {}, 1);
    row("lockLogind", lock, "loginctl xdg-screensaver", "/S", 0, { logind }, 0);
    // loginctl fails, so the lock adapter goes on to xdg-screensaver: both calls are recorded in
    // that order, and the adapter's status is 0.
    row("lockFallsBack", lock, "loginctl=1 xdg-screensaver", "/S", 0, { logind, xdg }, 0);
    row("lockWithoutLogind", lock, "xdg-screensaver", "/S", 0, { xdg }, 0);
    row("lockNoWay", lock, "loginctl=1", "/S", -1, { logind }, 1);
    row("lockMissing", lock, "", "/S", -1, {}, 1);
    row("blank", blank, "xset", "/S", 0, { xset }, 0);
    // The fake xset exits 1 on every call, so both the screen-saver call and the DPMS call fail,
    // and the status is 1.
    row("blankRefused", blank, "xset=1", "/S", 1, { xset, dpms }, 0);
    row("blankMissing", blank, "", "/S", -1, {}, 1);
    // The other switches of a screen saver: nothing to do.
    row("configure", xscreensaver, "xscreensaver-command", "/C", 0, {}, 0);
    row("preview", lock, "loginctl", "/p:123", 0, {}, 0);
    // An unknown switch gives status 2 and one error line without calling any tool; that line may
    // start with "usage: " instead of the adapter's name.
    row("unknown", blank, "xset", "--now", 2, {}, 1);
}

void TestAdapters::handsOverThroughItsTool()
{
    QFETCH(QString, adapter);
    QFETCH(QStringList, tools);
    QFETCH(QString, argument);
    QFETCH(int, status);
    QFETCH(QStringList, calls);
    QFETCH(int, errorLines);

    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("calls"));
    QDir(dir.path()).mkdir(QStringLiteral("bin"));
    for (const QString &tool : std::as_const(tools)) {
        const QStringList parts = tool.split(QLatin1Char('='));
        QFile fake(dir.filePath(QStringLiteral("bin/") + parts[0]));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\necho \"${0##*/} $*\" >>'" + QFile::encodeName(record) + "'\nexit "
                   + parts.value(1, QStringLiteral("0")).toLatin1() + "\n");
        fake.close();
        // The shell has to read the script and exec needs the execute bit, so read and execute for
        // the owner are enough.
        QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    }

    QProcess process;
    // A new, empty environment rather than the system one: PATH is its only variable, so any tool
    // the adapter finds through PATH is a fake.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("bin")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELORIN_SAVERS_SOURCE_DIR "/") + adapter, { argument });
    // Ten seconds for the adapter to exit; a crash fails the exitStatus check that follows.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    if (status < 0)
        QVERIFY(process.exitCode() != 0);
    else
        QCOMPARE(process.exitCode(), status);

    QFile recorded(record);
    QStringList made;
    // With no record file no fake ran, so made stays empty and can only equal an empty calls list.
    if (recorded.open(QIODevice::ReadOnly))
        made = QString::fromLocal8Bit(recorded.readAll())
                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(made, calls);
    const QByteArray errors = process.readAllStandardError();
    // Newlines are counted, so errorLines counts whole lines; each error must start with the
    // adapter's name or a usage line for it.
    QCOMPARE(errors.count('\n'), errorLines);
    if (errorLines > 0)
        QVERIFY2(errors.startsWith(adapter.toLatin1() + ':')
                     || errors.startsWith("usage: " + adapter.toLatin1()),
                 errors.constData());
}

QTEST_GUILESS_MAIN(TestAdapters)
#include "tst_adapters.moc"
