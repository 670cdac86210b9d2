// SPDX-License-Identifier: MIT
// velorin-link as its users run it: a real process against a real device.

#include "socketdevicelink.h"
#include "support/devicelinktestutil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace DeviceLinkTest;

namespace {

// This is the device both sides attach to. In the listen test it is also the name of the socket
// file in the device directory.
const QString Cdj = QStringLiteral("cdj");
// The timeout is in milliseconds and is used for process start, finish and each QTRY wait.
constexpr int ProcessTimeout = 10000;

void prepare(QProcess *process, const QString &dir)
{
    // Pointing VELORIN_DEVICE_DIR at the test's own directory makes the child process and the
    // in-test SocketDeviceLink meet in the same place.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), dir);
    process->setProcessEnvironment(env);
}

// Runs velorin-link to its end.
bool run(QProcess *process, const QString &dir, const QStringList &args)
{
    prepare(process, dir);
    process->start(velorinLinkProgram(), args);
    // The result is false on a timeout or a crash. A nonzero exit code still returns true, so
    // callers check the code themselves.
    return process->waitForFinished(ProcessTimeout)
        && process->exitStatus() == QProcess::NormalExit;
}

} // namespace

class TestVelorinLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendReachesListeningLink_data();
    void sendReachesListeningLink();
    void sendToNobodyFailsWithOneLine();
    void listenPrintsOneLinePerMessage_data();
    void listenPrintsOneLinePerMessage();
    void usageErrors_data();
    void usageErrors();
};

void TestVelorinLink::sendReachesListeningLink_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("plain") << QStringLiteral("Track 7");
    QTest::newRow("unicode") << QStringLiteral("Ünïcødé ♫");
    // A message that begins with a dash must be sent as text, not taken as an option.
    QTest::newRow("leadingDash") << QStringLiteral("-n");
    QTest::newRow("multiline") << QStringLiteral("one\ntwo");
}

void TestVelorinLink::sendReachesListeningLink()
{
    QFETCH(QString, message);
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    // The receiver attaches before the process starts, so the send finds a listener.
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());

    QProcess process;
    QVERIFY(run(&process, tmp.path(), { QStringLiteral("send"), Cdj, message }));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    // The event comes through the event loop. Its second argument is the text that was received.
    QVERIFY(spy.wait());
    QCOMPARE(spy.at(0).at(1).toString(), message);
}

// No receiver is attached, so the send fails with a nonzero exit and exactly one line on stderr.
void TestVelorinLink::sendToNobodyFailsWithOneLine()
{
    ShortTempDir tmp;
    QProcess process;
    QVERIFY(run(&process, tmp.path(), { QStringLiteral("send"), Cdj, QStringLiteral("hello") }));
    QVERIFY(process.exitCode() != 0);
    QCOMPARE(process.readAllStandardError(),
             QByteArray("velorin-link: cannot send to cdj: Device unavailable\n"));
}

void TestVelorinLink::listenPrintsOneLinePerMessage_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::newRow("sigterm") << SIGTERM;
    QTest::newRow("sigint") << SIGINT;
}

void TestVelorinLink::listenPrintsOneLinePerMessage()
{
    QFETCH(int, stopSignal);
    ShortTempDir tmp;
    const QString socketPath = tmp.filePath(Cdj);
    QProcess process;
    prepare(&process, tmp.path());
    process.start(velorinLinkProgram(), { QStringLiteral("listen"), Cdj });
    QVERIFY(process.waitForStarted(ProcessTimeout));
    // Listen creates the socket file, and the transmitter can attach only after that.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath), ProcessTimeout);

    SocketDeviceLink tx(tmp.path());
    QVERIFY(tx.AttachDevice(Cdj, DeviceType::Transmit).isOk());
    // The output escapes a backslash as two and a newline as backslash-n, so every message stays
    // on one line. For example, C:\dir\n plus a newline plus "next line" prints as
    // C:\\dir\\n\nnext line. The empty message prints an empty line.
    QVERIFY(tx.SendToDevice(Cdj, QStringLiteral("C:\\dir\\n\nnext line")).isOk());
    QVERIFY(tx.SendToDevice(Cdj, QString()).isOk());
    QVERIFY(tx.SendToDevice(Cdj, QStringLiteral("Ünïcødé")).isOk());

    QByteArray out;
    // Output can arrive in pieces, so it is collected until three lines are complete.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).count('\n') >= 3,
                             ProcessTimeout);
    QCOMPARE(out,
             QByteArray("C:\\\\dir\\\\n\\nnext line\n\n") + QStringLiteral("Ünïcødé\n").toUtf8());

    ::kill(pid_t(process.processId()), stopSignal);
    QVERIFY(process.waitForFinished(ProcessTimeout));
    // Both signals end listen normally with exit code 0. Listen also removes its socket file and
    // the lock file beside it.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socketPath));
    QVERIFY(!QFileInfo::exists(socketPath + QStringLiteral(".lock")));
}

void TestVelorinLink::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("unknownCommand") << QStringList { QStringLiteral("shout"), Cdj };
    QTest::newRow("sendNoMessage") << QStringList { QStringLiteral("send"), Cdj };
    QTest::newRow("sendTooMany") << QStringList { QStringLiteral("send"), Cdj, QStringLiteral("a"),
                                                  QStringLiteral("b") };
    QTest::newRow("listenNoDevice") << QStringList { QStringLiteral("listen") };
    QTest::newRow("unknownOption")
        << QStringList { QStringLiteral("--loud"), QStringLiteral("send"), Cdj,
                         QStringLiteral("a") };
}

// Every usage error exits with code 2 and writes a prefixed message and then a usage line. No file
// is left in the device directory.
void TestVelorinLink::usageErrors()
{
    QFETCH(QStringList, args);
    ShortTempDir tmp;
    QProcess process;
    QVERIFY(run(&process, tmp.path(), args));
    QCOMPARE(process.exitCode(), 2);
    const QList<QByteArray> lines = process.readAllStandardError().split('\n');
    QVERIFY(lines.first().startsWith("velorin-link: "));
    QVERIFY(lines.at(1).startsWith("usage: velorin-link"));
    QVERIFY(QDir(tmp.path()).isEmpty());
}

// Only a core application is needed, since no widgets are used.
QTEST_GUILESS_MAIN(TestVelorinLink)
#include "tst_velorinlink.moc"
