// SPDX-License-Identifier: MIT
// The socket device link against real sockets in a temporary directory, and against other
// processes where ownership or another user is the point.

#include "runtimedirectory.h"
#include "socketdevicelink.h"
#include "support/devicelinktestutil.h"
#include "support/runas.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DeviceLinkTest;
using namespace RunAs;

namespace {

const QString Cdj = QStringLiteral("cdj");
// Milliseconds allowed for a child process to start or finish and for the QTRY waits that take a
// timeout.
constexpr int ProcessTimeout = 10000;

// lstat does not follow links, so a symbolic link to a socket does not count; a missing path gives
// false.
bool isSocket(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The permission bits along with setuid, setgid and sticky; 0 when lstat fails, so a missing file
// never passes as 0700 or 0600.
mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Hidden and system entries are listed too, so a leftover socket or dot file shows up; "." and
// ".." are left out, so an empty folder gives an empty list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                               | QDir::NoDotAndDotDot);
}

// Every open descriptor and what it refers to. Numbers alone won't do: a descriptor the link
// opens may reuse the number the listing itself had a moment before.
QHash<int, QByteArray> openDescriptors()
{
    QHash<int, QByteArray> fds;
    // The listing opens /proc/self/fd itself, so one of the names belongs to a descriptor that is
    // closed again by the time readlink or fcntl looks at it.
    const QStringList names = entries(QStringLiteral("/proc/self/fd"));
    for (const QString &name : names) {
        // readlink writes no terminating NUL, so the target is built from size; a failed or empty
        // read leaves that number out of the map.
        char target[4096];
        const QByteArray path = QByteArrayLiteral("/proc/self/fd/") + name.toLatin1();
        const ssize_t size = ::readlink(path.constData(), target, sizeof target);
        if (size > 0)
            fds.insert(name.toInt(), QByteArray(target, size));
    }
    return fds;
}

QString messageAt(const QSignalSpy &spy, int index)
{
    // Argument 1 of the event is the message; argument 0 is the device name, which roundTrip
    // checks.
    return spy.at(index).at(1).toString();
}

// velorin-link listening on a device of dir, ready once its socket file exists.
bool startListener(QProcess *process, const QString &dir, const QString &device)
{
    // The system environment plus VELORIN_DEVICE_DIR, so velorin-link puts its device in dir and
    // not in its usual folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), dir);
    process->setProcessEnvironment(env);
    process->start(velorinLinkProgram(), { QStringLiteral("listen"), device });
    // waitForStarted only shows that the program runs; the socket file appearing shows it listens,
    // and each wait has its own ProcessTimeout.
    return process->waitForStarted(ProcessTimeout)
        && QTest::qWaitFor([&] { return isSocket(dir + QLatin1Char('/') + device); },
                           ProcessTimeout);
}

} // namespace

class TestDeviceLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void drainsEveryPendingMessageAtOnce();
    void thousandMessagesArriveInOrder();
    void sizeLimit_data();
    void sizeLimit();
    void invalidUtf8IsReplaced_data();
    void invalidUtf8IsReplaced();
    void oversizedDatagramIsDropped();
    void sendNeedsAttachedDevice();
    void unknownTypeIsRefused_data();
    void unknownTypeIsRefused();
    void nameRules_data();
    void nameRules();
    void directoryLocation_data();
    void directoryLocation();
    void unsafeDirectoryIsRefused_data();
    void unsafeDirectoryIsRefused();
    void liveDeviceIsBusy_data();
    void liveDeviceIsBusy();
    void staleDeviceIsTakenOver_data();
    void staleDeviceIsTakenOver();
    void fileInTheWayIsKept();
    void unavailableDevice_data();
    void unavailableDevice();
    void sendsFollowTheName();
    void otherUserCannotReachDevice_data();
    void otherUserCannotReachDevice();
    void detachRemovesFilesAndPendingMessages_data();
    void detachRemovesFilesAndPendingMessages();
    void detachInsideSlotStopsDelivery_data();
    void detachInsideSlotStopsDelivery();
    void descriptorsAreCloseOnExec();
    void steadySenderGetsBoundedBatches_data();
    void steadySenderGetsBoundedBatches();
    void detachAfterSymlinkSwapStaysInItsDirectory();
    void runtimeFolderOrder_data();
    void runtimeFolderOrder();
    void longRuntimeFolderPassedOver();
};

void TestDeviceLink::roundTrip_data()
{
    QTest::addColumn<QString>("message");
    // Besides plain text: non-Latin characters, an empty message, and newlines, backslashes and
    // control characters, each of which must come back unchanged.
    QTest::newRow("plain") << QStringLiteral("Track 7 - Night Drive");
    QTest::newRow("unicode") << QStringLiteral("Ünïcødé ♫ \U0001F3B5");
    QTest::newRow("empty") << QString();
    QTest::newRow("newline") << QStringLiteral("a\nb\\n\r\t");
}

void TestDeviceLink::roundTrip()
{
    QFETCH(QString, message);
    ShortTempDir tmp;
    // Two links on the same folder: rx takes the device as its receiver, tx attaches it only to
    // send.
    SocketDeviceLink rx(tmp.path());
    SocketDeviceLink tx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());
    QVERIFY(tx.AttachDevice(Cdj, DeviceType::Transmit).isOk());

    const DeviceStatus status = tx.SendToDevice(Cdj, message);
    QVERIFY2(status.isOk(), qPrintable(status.description));
    // spy.wait returns at the first emission, so the count of 1 shows one message made exactly one
    // event.
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), Cdj);
    QCOMPARE(messageAt(spy, 0), message);
}

// One readable notification must deliver everything waiting; a link that reads one datagram per
// wakeup would have delivered only the first when the spy's loop stops.
void TestDeviceLink::drainsEveryPendingMessageAtOnce()
{
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());
    // A link may send to a device it receives on; all five datagrams are queued before the event
    // loop runs at all.
    for (int i = 0; i < 5; ++i)
        QVERIFY(rx.SendToDevice(Cdj, QString::number(i)).isOk());

    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 5);
}

void TestDeviceLink::thousandMessagesArriveInOrder()
{
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    SocketDeviceLink tx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());
    QVERIFY(tx.AttachDevice(Cdj, DeviceType::Transmit).isOk());

    constexpr int Count = 1000;
    for (int i = 0; i < Count; ++i) {
        const QString message = QStringLiteral("message %1").arg(i);
        DeviceStatus status = tx.SendToDevice(Cdj, message);
        // The receiver's queue is short; a full one is the sender's cue to let it read.
        while (status.code == DeviceErrorCode::QueueFull) {
            // Waiting runs the event loop, so rx drains its queue; the same message is then sent
            // again, which keeps the order of the sequence.
            QVERIFY(spy.wait());
            status = tx.SendToDevice(Cdj, message);
        }
        QVERIFY2(status.isOk(), qPrintable(status.description));
    }
    // QTRY_COMPARE keeps running the event loop until every remaining message has arrived.
    QTRY_COMPARE(spy.count(), Count);
    for (int i = 0; i < Count; ++i)
        QCOMPARE(messageAt(spy, i), QStringLiteral("message %1").arg(i));
}

void TestDeviceLink::sizeLimit_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    const QString euro(1, QChar(0x20AC)); // three bytes in UTF-8
    // The limit counts UTF-8 bytes, not characters: 65536 bytes pass, 65537 do not; 21845 euros
    // are 65535 bytes, plus 'a' makes 65536 and passes, while 21846 euros are 65538 bytes and are
    // refused.
    QTest::newRow("atLimit") << QString(65536, QLatin1Char('a')) << DeviceErrorCode::None;
    QTest::newRow("overLimit") << QString(65537, QLatin1Char('a'))
                               << DeviceErrorCode::MessageTooLong;
    QTest::newRow("multibyteAtLimit")
        << euro.repeated(21845) + QLatin1Char('a') << DeviceErrorCode::None;
    QTest::newRow("multibyteOverLimit") << euro.repeated(21846) << DeviceErrorCode::MessageTooLong;
}

void TestDeviceLink::sizeLimit()
{
    QFETCH(QString, message);
    QFETCH(int, code);
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());

    // The status code is compared with the DeviceErrorCode value of the row.
    QCOMPARE(rx.SendToDevice(Cdj, message).code, code);
    // A sentinel behind it shows what, if anything, the refused message left in the queue.
    QVERIFY(rx.SendToDevice(Cdj, QStringLiteral("end")).isOk());
    // Waits until the last event is the sentinel, so everything sent before it has been delivered
    // by then.
    QTRY_VERIFY(!spy.isEmpty() && messageAt(spy, spy.count() - 1) == QLatin1String("end"));
    if (code == DeviceErrorCode::None) {
        // The accepted message arrives whole and ahead of the sentinel.
        QCOMPARE(spy.count(), 2);
        QVERIFY(messageAt(spy, 0) == message);
    } else {
        // Only the sentinel arrives, so the refused message put nothing, whole or cut, into the
        // queue.
        QCOMPARE(spy.count(), 1);
    }
}

void TestDeviceLink::invalidUtf8IsReplaced_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The literal is split because 'c' and 'd' are hex digits and would otherwise lengthen the
    // \xff escape.
    QTest::newRow("strayByte") << QByteArray("ab\xff"
                                             "cd");
    QTest::newRow("cutSequence") << QByteArray("title \xe2\x82");
    // \xc0\xaf is an overlong encoding, which UTF-8 does not allow.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf"
                                            "z");
}

void TestDeviceLink::invalidUtf8IsReplaced()
{
    QFETCH(QByteArray, bytes);
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());

    // The bytes are sent with sendRaw, not through a link's SendToDevice, so the receiver gets
    // bytes no link would send.
    QVERIFY(sendRaw(tmp.filePath(Cdj), bytes));
    QVERIFY(spy.wait());
    const QString message = messageAt(spy, 0);
    // The expected text is Qt's own decoding of the bytes; the next check makes sure at least one
    // U+FFFD took the place of the bad bytes.
    QCOMPARE(message, QString::fromUtf8(bytes));
    QVERIFY(message.contains(QChar::ReplacementCharacter));
}

// Another program may send more than the limit; a cut-off copy of it must not pass as a message.
void TestDeviceLink::oversizedDatagramIsDropped()
{
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());

    // One byte over the limit, then "end": a single event carrying "end" shows the long datagram
    // was not delivered at all.
    QVERIFY(sendRaw(tmp.filePath(Cdj), QByteArray(65537, 'a')));
    QVERIFY(sendRaw(tmp.filePath(Cdj), "end"));
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(messageAt(spy, 0), QStringLiteral("end"));
}

void TestDeviceLink::sendNeedsAttachedDevice()
{
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    SocketDeviceLink other(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());

    // Someone listens, but this link never attached the device.
    QCOMPARE(other.SendToDevice(Cdj, QStringLiteral("x")).code, DeviceErrorCode::NotAttached);
    QCOMPARE(other.DetachDevice(Cdj).code, DeviceErrorCode::NotAttached);
    // Attached as a receiver is attached: a link may send to its own device.
    QVERIFY(rx.SendToDevice(Cdj, QStringLiteral("self")).isOk());
    QVERIFY(spy.wait());
    QCOMPARE(messageAt(spy, 0), QStringLiteral("self"));
}

void TestDeviceLink::unknownTypeIsRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("empty") << QString();
    // Type matching is exact: an unknown value, a different case, a missing "type=" and an empty
    // string are each refused.
    QTest::newRow("unknown") << QStringLiteral("type=devxx");
    QTest::newRow("upperCase") << QStringLiteral("TYPE=DEVRX");
    QTest::newRow("bare") << QStringLiteral("devrx");
}

void TestDeviceLink::unknownTypeIsRefused()
{
    QFETCH(QString, type);
    ShortTempDir tmp;
    SocketDeviceLink link(tmp.path());

    // A refused attach leaves the link unattached and creates no file in the folder.
    QCOMPARE(link.AttachDevice(Cdj, type).code, DeviceErrorCode::BadDeviceType);
    QCOMPARE(link.SendToDevice(Cdj, QStringLiteral("x")).code, DeviceErrorCode::NotAttached);
    QCOMPARE(entries(tmp.path()), QStringList());
}

void TestDeviceLink::nameRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isValid");
    // Valid names are 1 to 64 ASCII letters, digits, '_', '-' and '.', except "." and ".."; "..."
    // passes.
    QTest::newRow("plain") << QStringLiteral("cdj") << true;
    QTest::newRow("allKinds") << QStringLiteral("Az09_-.x") << true;
    QTest::newRow("threeDots") << QStringLiteral("...") << true;
    QTest::newRow("longest") << QString(64, QLatin1Char('n')) << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dotDot") << QStringLiteral("..") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("parent") << QStringLiteral("../x") << false;
    QTest::newRow("tooLong") << QString(65, QLatin1Char('n')) << false;
    QTest::newRow("nonAscii") << QStringLiteral("café") << false;
    QTest::newRow("space") << QStringLiteral("a b") << false;
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
}

void TestDeviceLink::nameRules()
{
    QFETCH(QString, name);
    QFETCH(bool, isValid);
    ShortTempDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("devices"));
    // Devices go in a subfolder, so a name that escaped through "../" would leave a file beside
    // "devices" in tmp.
    QVERIFY(QDir().mkdir(dir));
    SocketDeviceLink link(dir);

    // Each of the three calls gives the same code for the name, so a bad name is caught on every
    // path.
    const int expected = isValid ? DeviceErrorCode::None : DeviceErrorCode::BadDeviceName;
    QCOMPARE(link.AttachDevice(name, DeviceType::Receive).code, expected);
    // A second attach of the same name, as a sender, on the link that already receives on it still
    // succeeds.
    QCOMPARE(link.AttachDevice(name, DeviceType::Transmit).code, expected);
    QCOMPARE(link.SendToDevice(name, QStringLiteral("x")).code, expected);
    if (isValid) {
        QVERIFY(isSocket(dir + QLatin1Char('/') + name));
    } else {
        QCOMPARE(entries(dir), QStringList());
        QCOMPARE(entries(tmp.path()), QStringList { QStringLiteral("devices") });
    }
}

void TestDeviceLink::directoryLocation_data()
{
    QTest::addColumn<bool>("fromEnvironment");
    QTest::newRow("runtime") << false;
    QTest::newRow("environment") << true;
}

void TestDeviceLink::directoryLocation()
{
    QFETCH(bool, fromEnvironment);
    ShortTempDir tmp;
    const QString runtime = tmp.filePath(QStringLiteral("run"));
    // Made 0700 because a runtime folder with looser modes is passed over, as runtimeFolderOrder
    // shows.
    QVERIFY(::mkdir(QFile::encodeName(runtime).constData(), 0700) == 0);
    const QString expected = fromEnvironment ? tmp.filePath(QStringLiteral("devices"))
                                             : runtime + QStringLiteral("/velorin");
    // With VELORIN_DEVICE_DIR empty the runtime row expects the device in <runtime>/velorin; the
    // environment row expects exactly the folder that variable names.
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    ScopedEnv deviceEnv("VELORIN_DEVICE_DIR",
                        fromEnvironment ? QFile::encodeName(expected) : QByteArray());
    SocketDeviceLink link;

    QVERIFY(link.AttachDevice(Cdj, DeviceType::Receive).isOk());
    QCOMPARE(link.directory(), expected);
    // The chosen folder ends up 0700 and the device socket 0600.
    QCOMPARE(modeOf(expected), mode_t(0700));
    QCOMPARE(modeOf(expected + QStringLiteral("/cdj")), mode_t(0600));
}

void TestDeviceLink::unsafeDirectoryIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symlink") << QStringLiteral("symlink");
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("otherOwner") << QStringLiteral("otherOwner");
    QTest::newRow("writableByOthers") << QStringLiteral("writableByOthers");
    QTest::newRow("pathTooLong") << QStringLiteral("pathTooLong");
}

void TestDeviceLink::unsafeDirectoryIsRefused()
{
    QFETCH(QString, kind);
    ShortTempDir tmp;
    const QString real = tmp.filePath(QStringLiteral("real"));
    QVERIFY(QDir().mkdir(real));
    QString dir = real;
    if (kind == QLatin1String("symlink")) {
        dir = tmp.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(real, dir));
    } else if (kind == QLatin1String("file")) {
        dir = tmp.filePath(QStringLiteral("file"));
        QFile file(dir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("writableByOthers")) {
        // A folder any user may write to is refused even though it belongs to the test's user.
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0777) == 0);
    } else if (kind == QLatin1String("otherOwner")) {
        if (::geteuid() != 0)
            QSKIP("needs root to give the directory away");
        // Giving the folder to Nobody needs root, hence the skip above.
        QVERIFY(::chown(QFile::encodeName(real).constData(), Nobody, Nobody) == 0);
    } else {
        // A 60-character folder name inside the short temporary folder, which the link is expected
        // to refuse as too long.
        dir = tmp.filePath(QString(60, QLatin1Char('d')));
        QVERIFY(QDir().mkdir(dir));
    }
    SocketDeviceLink link(dir);

    QCOMPARE(link.AttachDevice(Cdj, DeviceType::Receive).code, DeviceErrorCode::DirectoryUnusable);
    QCOMPARE(link.AttachDevice(Cdj, DeviceType::Transmit).code, DeviceErrorCode::DirectoryUnusable);
    // Nothing was made in the real folder, not even through the symbolic link.
    QCOMPARE(entries(real), QStringList());
}

void TestDeviceLink::liveDeviceIsBusy_data()
{
    QTest::addColumn<bool>("ownerIsProcess");
    QTest::newRow("link") << false;
    QTest::newRow("process") << true;
}

void TestDeviceLink::liveDeviceIsBusy()
{
    QFETCH(bool, ownerIsProcess);
    ShortTempDir tmp;
    SocketDeviceLink ownerLink(tmp.path());
    QSignalSpy ownerSpy(&ownerLink, &DeviceLink::SlinkeDeviceEvent);
    QProcess ownerProcess;
    if (ownerIsProcess)
        QVERIFY(startListener(&ownerProcess, tmp.path(), Cdj));
    else
        QVERIFY(ownerLink.AttachDevice(Cdj, DeviceType::Receive).isOk());

    SocketDeviceLink link(tmp.path());
    // A receiver that is alive, whether a link in this process or a separate velorin-link, keeps a
    // second receiver out with DeviceBusy.
    QCOMPARE(link.AttachDevice(Cdj, DeviceType::Receive).code, DeviceErrorCode::DeviceBusy);

    // The refused attach took nothing away: the owner still receives.
    QVERIFY(link.AttachDevice(Cdj, DeviceType::Transmit).isOk());
    QVERIFY(link.SendToDevice(Cdj, QStringLiteral("still yours")).isOk());
    if (ownerIsProcess) {
        // velorin-link listen writes each message it gets as a line on standard output.
        QTRY_VERIFY_WITH_TIMEOUT(ownerProcess.canReadLine(), ProcessTimeout);
        QCOMPARE(ownerProcess.readLine(), QByteArray("still yours\n"));
        // The child is ended before the QProcess goes out of scope.
        ownerProcess.terminate();
        QVERIFY(ownerProcess.waitForFinished(ProcessTimeout));
    } else {
        QVERIFY(ownerSpy.wait());
        QCOMPARE(messageAt(ownerSpy, 0), QStringLiteral("still yours"));
    }
}

void TestDeviceLink::staleDeviceIsTakenOver_data()
{
    QTest::addColumn<QString>("leftBy");
    QTest::newRow("socket") << QStringLiteral("socket");
    QTest::newRow("socketAndLock") << QStringLiteral("socketAndLock");
    QTest::newRow("killedProcess") << QStringLiteral("killedProcess");
}

void TestDeviceLink::staleDeviceIsTakenOver()
{
    QFETCH(QString, leftBy);
    ShortTempDir tmp;
    const QString socketPath = tmp.filePath(Cdj);
    const QString lockPath = tmp.filePath(QStringLiteral("cdj.lock"));
    // kill gives the listener no chance to tidy up, so its socket and lock file stay behind; the
    // lock's presence is checked below.
    if (leftBy == QLatin1String("killedProcess")) {
        QProcess process;
        QVERIFY(startListener(&process, tmp.path(), Cdj));
        process.kill();
        QVERIFY(process.waitForFinished(ProcessTimeout));
        QVERIFY(QFileInfo::exists(lockPath));
    } else {
        // makeStaleSocket leaves a socket file that nothing listens on.
        QVERIFY(makeStaleSocket(socketPath));
        if (leftBy == QLatin1String("socketAndLock")) {
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly));
        }
    }
    QVERIFY(isSocket(socketPath));

    {
        // Its own scope, so the link is destroyed before the last check: its destructor must
        // remove the socket and the lock, leaving the folder empty.
        SocketDeviceLink link(tmp.path());
        QSignalSpy spy(&link, &DeviceLink::SlinkeDeviceEvent);
        const DeviceStatus status = link.AttachDevice(Cdj, DeviceType::Receive);
        QVERIFY2(status.isOk(), qPrintable(status.description));
        QVERIFY(link.SendToDevice(Cdj, QStringLiteral("mine now")).isOk());
        QVERIFY(spy.wait());
        QCOMPARE(messageAt(spy, 0), QStringLiteral("mine now"));
    }
    QCOMPARE(entries(tmp.path()), QStringList());
}

// The directory may be one the user chose; only a socket is ever removed as stale.
void TestDeviceLink::fileInTheWayIsKept()
{
    ShortTempDir tmp;
    QFile file(tmp.filePath(Cdj));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("keep me") > 0);
    file.close();
    SocketDeviceLink link(tmp.path());

    // A regular file with the device's name is reported busy and is neither removed nor changed:
    // its contents survive and it stays the only entry.
    QCOMPARE(link.AttachDevice(Cdj, DeviceType::Receive).code, DeviceErrorCode::DeviceBusy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    QCOMPARE(entries(tmp.path()), QStringList { Cdj });
}

void TestDeviceLink::unavailableDevice_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::newRow("nothing") << QString();
    QTest::newRow("staleSocket") << QStringLiteral("socket");
    QTest::newRow("regularFile") << QStringLiteral("file");
}

void TestDeviceLink::unavailableDevice()
{
    QFETCH(QString, leftover);
    ShortTempDir tmp;
    // With nothing, a stale socket or a plain file at the name, attaching to send still succeeds;
    // only the send reports DeviceUnavailable, with exactly that description.
    if (leftover == QLatin1String("socket")) {
        QVERIFY(makeStaleSocket(tmp.filePath(Cdj)));
    } else if (leftover == QLatin1String("file")) {
        QFile file(tmp.filePath(Cdj));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SocketDeviceLink link(tmp.path());
    QVERIFY(link.AttachDevice(Cdj, DeviceType::Transmit).isOk());

    const DeviceStatus status = link.SendToDevice(Cdj, QStringLiteral("anyone?"));
    QCOMPARE(status.code, DeviceErrorCode::DeviceUnavailable);
    QCOMPARE(status.description, QStringLiteral("Device unavailable"));
}

// A sender keeps no receiver of its own: each message goes to whatever the name stands for when
// it is sent, through a file replaced under a live receiver, a receiver gone and a new one.
void TestDeviceLink::sendsFollowTheName()
{
    ShortTempDir tmp;
    std::optional<SocketDeviceLink> first;
    first.emplace(tmp.path());
    QSignalSpy firstSpy(&*first, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(first->AttachDevice(Cdj, DeviceType::Receive).isOk());
    SocketDeviceLink tx(tmp.path());
    QVERIFY(tx.AttachDevice(Cdj, DeviceType::Transmit).isOk());
    // A clock a second ahead: the file looks settled, and the sender keeps its connection to it.
    tx.setClock([] { return QDateTime::currentMSecsSinceEpoch() * 1'000'000 + 1'000'000'000; });
    QVERIFY(tx.SendToDevice(Cdj, QStringLiteral("one")).isOk());
    QVERIFY(firstSpy.wait());

    // The first receiver still lives, but the name now leads to another socket.
    const QByteArray path = QFile::encodeName(tmp.filePath(Cdj));
    // The first receiver's socket file moves to "old"; that receiver is still bound to it, but the
    // name cdj is now free.
    QVERIFY(::rename(path.constData(),
                     QFile::encodeName(tmp.filePath(QStringLiteral("old"))).constData())
            == 0);
    // A bare datagram socket bound to the freed name receives the next send directly.
    const int other = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(other >= 0);
    const sockaddr_un addr = address(tmp.filePath(Cdj));
    QVERIFY(::bind(other, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0);
    QVERIFY(tx.SendToDevice(Cdj, QStringLiteral("two")).isOk());
    char buffer[16];
    // Three bytes, "two", are waiting on the new socket, so the sender went to what the name leads
    // to now.
    QCOMPARE(::recv(other, buffer, sizeof buffer, MSG_DONTWAIT), ssize_t(3));
    QCOMPARE(QByteArray(buffer, 3), QByteArray("two"));
    // Any datagram still on its way to the first receiver is delivered here, yet its count stays
    // at 1.
    QCoreApplication::processEvents();
    QCOMPARE(firstSpy.count(), 1);

    // Its socket closed, the file stays behind with nobody receiving.
    ::close(other);
    // The file bound by the closed socket stays, but nothing receives on it, so the send fails.
    QCOMPARE(tx.SendToDevice(Cdj, QStringLiteral("three")).code,
             DeviceErrorCode::DeviceUnavailable);

    // Destroying the first receiver; the second then attaches over the file the closed socket left
    // and receives the next message.
    first.reset();
    SocketDeviceLink second(tmp.path());
    QSignalSpy secondSpy(&second, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(second.AttachDevice(Cdj, DeviceType::Receive).isOk());
    QVERIFY(tx.SendToDevice(Cdj, QStringLiteral("four")).isOk());
    QVERIFY(secondSpy.wait());
    QCOMPARE(messageAt(secondSpy, 0), QStringLiteral("four"));
}

void TestDeviceLink::otherUserCannotReachDevice_data()
{
    QTest::addColumn<int>("socketMode");
    QTest::addColumn<QString>("expected"); // the other user's status: code, description
    // The file mode keeps the other user out...
    QTest::newRow("closedSocket") << 0600 << QStringLiteral("70 Permission denied");
    // ...and where it lets them in, the credentials check drops what they send.
    QTest::newRow("openSocket") << 0666 << QStringLiteral("0 ");
}

void TestDeviceLink::otherUserCannotReachDevice()
{
    QFETCH(int, socketMode);
    QFETCH(QString, expected);
    // Running the sender as another user needs root.
    if (::geteuid() != 0)
        QSKIP("needs root to run a sender as another user");
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    QSignalSpy spy(&rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());
    QVERIFY(::chmod(QFile::encodeName(tmp.filePath(Cdj)).constData(), mode_t(socketMode)) == 0);
    // The other user's link accepts only a directory of its own.
    QVERIFY(::chown(QFile::encodeName(tmp.path()).constData(), Nobody, Nobody) == 0);

    const QString dir = tmp.path();
    // The lambda builds "code description" as the other user; the rows expect code 70 with the
    // file at 0600, and code 0 with an empty description at 0666.
    const QString result = resultAs(Nobody, [&dir] {
        SocketDeviceLink tx(dir);
        DeviceStatus status = tx.AttachDevice(Cdj, DeviceType::Transmit);
        if (status.isOk())
            status = tx.SendToDevice(Cdj, QStringLiteral("intruder"));
        return QStringLiteral("%1 %2").arg(status.code).arg(status.description);
    });
    QCOMPARE(result, expected);

    // Sent after the child's datagram, so by the time it arrives the intruder's was dealt with.
    QVERIFY(rx.SendToDevice(Cdj, QStringLiteral("ours")).isOk());
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(messageAt(spy, 0), QStringLiteral("ours"));
}

void TestDeviceLink::detachRemovesFilesAndPendingMessages_data()
{
    QTest::addColumn<bool>("byDestructor");
    QTest::newRow("detach") << false;
    QTest::newRow("destructor") << true;
}

void TestDeviceLink::detachRemovesFilesAndPendingMessages()
{
    QFETCH(bool, byDestructor);
    ShortTempDir tmp;
    std::optional<SocketDeviceLink> rx;
    rx.emplace(tmp.path());
    QSignalSpy oldSpy(&*rx, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(rx->AttachDevice(Cdj, DeviceType::Receive).isOk());
    // Attaching a receiver makes two files: the socket and cdj.lock.
    QCOMPARE(entries(tmp.path()), (QStringList { Cdj, QStringLiteral("cdj.lock") }));
    // The three messages wait in the socket: no event loop runs before the detach.
    for (int i = 0; i < 3; ++i)
        QVERIFY(rx->SendToDevice(Cdj, QStringLiteral("old")).isOk());

    if (byDestructor) {
        rx.reset();
    } else {
        QVERIFY(rx->DetachDevice(Cdj).isOk());
        // After the detach the link is no longer attached, so sending fails with NotAttached.
        QCOMPARE(rx->SendToDevice(Cdj, QStringLiteral("x")).code, DeviceErrorCode::NotAttached);
    }
    QCOMPARE(entries(tmp.path()), QStringList());

    // Attached again, the device starts empty: what waited in the old socket is gone with it.
    SocketDeviceLink again(tmp.path());
    QSignalSpy spy(&again, &DeviceLink::SlinkeDeviceEvent);
    QVERIFY(again.AttachDevice(Cdj, DeviceType::Receive).isOk());
    QVERIFY(again.SendToDevice(Cdj, QStringLiteral("fresh")).isOk());
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(messageAt(spy, 0), QStringLiteral("fresh"));
    // The three old messages never reached the old link, before the detach or after it.
    QCOMPARE(oldSpy.count(), 0);
}

void TestDeviceLink::detachInsideSlotStopsDelivery_data()
{
    QTest::addColumn<bool>("destroyLink");
    QTest::newRow("detach") << false;
    QTest::newRow("destroy") << true;
}

void TestDeviceLink::detachInsideSlotStopsDelivery()
{
    QFETCH(bool, destroyLink);
    ShortTempDir tmp;
    // On the heap, so that touching the link after a slot destroyed it is a use after free.
    auto rx = std::make_unique<SocketDeviceLink>(tmp.path());
    QSignalSpy spy(rx.get(), &DeviceLink::SlinkeDeviceEvent);
    // The slot detaches or destroys the link at the first message; rx is captured by reference so
    // that reset reaches the owning pointer.
    connect(rx.get(), &DeviceLink::SlinkeDeviceEvent, this, [&rx, destroyLink] {
        if (destroyLink)
            rx.reset();
        else
            rx->DetachDevice(Cdj);
    });
    QVERIFY(rx->AttachDevice(Cdj, DeviceType::Receive).isOk());
    for (int i = 0; i < 5; ++i)
        QVERIFY(rx->SendToDevice(Cdj, QString::number(i)).isOk());

    // The four behind the first were waiting in the same drain when the slot detached.
    QVERIFY(spy.wait());
    // One event only, and the socket and lock are gone whether the slot detached or destroyed the
    // link.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(entries(tmp.path()), QStringList());
}

void TestDeviceLink::descriptorsAreCloseOnExec()
{
    ShortTempDir tmp;
    // The snapshot is taken before any link exists; an entry with the same number and target
    // afterwards is old and is skipped.
    const QHash<int, QByteArray> before = openDescriptors();
    SocketDeviceLink rx(tmp.path());
    SocketDeviceLink tx(tmp.path());
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());
    QVERIFY(tx.AttachDevice(Cdj, DeviceType::Transmit).isOk());
    QVERIFY(tx.SendToDevice(Cdj, QStringLiteral("x")).isOk());

    const QHash<int, QByteArray> after = openDescriptors();
    int checked = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) == it.value())
            continue;
        // F_GETFD fails for a descriptor that has been closed since the listing.
        const int flags = ::fcntl(it.key(), F_GETFD);
        if (flags < 0)
            continue; // the listing's own directory, closed again
        QVERIFY2(flags & FD_CLOEXEC, it.value().constData());
        ++checked;
    }
    // A receiving device holds at least its socket and its lock file.
    QVERIFY(checked >= 2);
}

// A sender that refills the queue as fast as it drains must not keep the link from returning to
// the event loop: a call queued at the first message runs after at most one batch.
void TestDeviceLink::steadySenderGetsBoundedBatches_data()
{
    QTest::addColumn<int>("messageBytes");
    QTest::addColumn<int>("batch");
    // Short messages are delivered at most MaxDatagramsPerWakeUp to a batch; 65536-byte ones one
    // at a time.
    QTest::newRow("short") << 1 << SocketDeviceLink::MaxDatagramsPerWakeUp;
    QTest::newRow("longest") << 65536 << 1;
}

void TestDeviceLink::steadySenderGetsBoundedBatches()
{
    QFETCH(int, messageBytes);
    QFETCH(int, batch);
    ShortTempDir tmp;
    SocketDeviceLink rx(tmp.path());
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());
    const QString message(messageBytes, QLatin1Char('x'));
    constexpr int Total = 100;
    int sent = 0;
    // Sends until Total or until the link refuses, such as on a full queue, so the queue stays
    // full as long as more can be sent.
    auto refill = [&] {
        while (sent < Total && rx.SendToDevice(Cdj, message).isOk())
            ++sent;
    };
    int delivered = 0;
    int deliveredBeforeLoop = -1;
    connect(&rx, &DeviceLink::SlinkeDeviceEvent, this, [&] {
        // At the first delivery a queued call is posted; it runs only once the link returns to the
        // event loop and records how many messages were delivered before that.
        if (++delivered == 1)
            QMetaObject::invokeMethod(
                this, [&] { deliveredBeforeLoop = delivered; }, Qt::QueuedConnection);
        // Refilling from inside the slot keeps the queue full while the link drains it.
        refill();
    });
    refill();

    QTRY_VERIFY(deliveredBeforeLoop >= 0);
    QVERIFY2(deliveredBeforeLoop <= batch, qPrintable(QString::number(deliveredBeforeLoop)));
    // In the end every one of the 100 messages arrives.
    QTRY_COMPARE(delivered, Total);
}

// The device directory renamed away and a symbolic link put in its place (possible wherever its
// parent is writable by others): the detach removes the device's own files, nothing where the
// link points.
void TestDeviceLink::detachAfterSymlinkSwapStaysInItsDirectory()
{
    ShortTempDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("devices"));
    const QString moved = tmp.filePath(QStringLiteral("moved"));
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    QVERIFY(QDir().mkdir(victim));
    // The victim folder holds files with the device's own names, so a detach that followed the
    // path would remove them.
    const QStringList victimFiles { Cdj, QStringLiteral("cdj.lock") };
    for (const QString &name : victimFiles) {
        QFile file(victim + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The devices folder does not exist yet; the attach has to create it.
    SocketDeviceLink rx(dir);
    QVERIFY(rx.AttachDevice(Cdj, DeviceType::Receive).isOk());

    QVERIFY(QFile::rename(dir, moved));
    QVERIFY(QFile::link(victim, dir));
    QVERIFY(rx.DetachDevice(Cdj).isOk());

    // The victim keeps both its files, and the moved folder, where the device really lives, is
    // empty.
    QCOMPARE(entries(victim), victimFiles);
    QCOMPARE(entries(moved), QStringList());
}

// The runtime folder's order: $XDG_RUNTIME_DIR, /run/user/<uid>, a folder in the cache home, a
// short one in /tmp only for room. A folder that someone else could have made, entered or
// redirected is never used: $XDG_RUNTIME_DIR is passed over with a notice, so that the lock and
// the devices still have their one place; a later candidate is refused with a reason. One too
// long for the room asked is passed over.
void TestDeviceLink::runtimeFolderOrder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("chosen"); // runtime, userRun, cache, short; empty: none
    QTest::addColumn<QString>("problem"); // with a chosen folder: the notice
    // problem defaults to empty: no notice and no reason expected.
    const auto row = [](const char *kind, const char *chosen, const char *problem = "") {
        QTest::newRow(kind) << QString::fromLatin1(kind) << QString::fromLatin1(chosen)
                            << QString::fromLatin1(problem);
    };
    row("runtime", "runtime");
    row("runtimeLoose", "cache", "not 0700");
    row("runtimeLooseUserRun", "userRun", "not 0700");
    row("runtimeSymlink", "cache", "symbolic link");
    row("runtimeForeign", "cache", "another user");
    // A launcher that strips the environment still finds the session's folder.
    row("userRun", "userRun");
    row("userRunMissing", "cache");
    row("userRunLoose", "cache");
    row("userRunForeign", "cache");
    row("cacheForeign", "", "another user");
    row("cacheSymlink", "", "symbolic link");
    row("runtimeTooLong", "short");
    row("shortForeign", "", "another user");
}

void TestDeviceLink::runtimeFolderOrder()
{
    QFETCH(QString, kind);
    QFETCH(QString, chosen);
    QFETCH(QString, problem);
    ShortTempDir tmp;
    RuntimeDirectory::Places places;
    // Every candidate lies inside tmp; hostName "host" makes the cache candidate
    // cache/velorin-host.
    places.userRunDirectory = tmp.filePath(QStringLiteral("run"));
    places.cacheHome = tmp.filePath(QStringLiteral("cache"));
    places.shortFolder = tmp.filePath(QStringLiteral("s"));
    places.hostName = QStringLiteral("host");
    const QString cached = places.cacheHome + QStringLiteral("/velorin-host");
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    // mkdir at 0700, then chmod, which sets the exact mode whatever the umask, including 0755 for
    // the loose rows; chown only when the owner is not the test's user.
    const auto makeFolder = [](const QString &path, mode_t mode, uid_t owner) {
        const QByteArray encoded = QFile::encodeName(path);
        return ::mkdir(encoded.constData(), 0700) == 0 && ::chmod(encoded.constData(), mode) == 0
            && (owner == ::geteuid() || ::chown(encoded.constData(), owner, owner) == 0);
    };
    // Rows ending in Foreign give a folder to Nobody, which needs root.
    const bool isForeign = kind.endsWith(QLatin1String("Foreign"));
    if (isForeign && ::geteuid() != 0)
        QSKIP("needs root to give a folder away");
    const uid_t self = ::geteuid();

    // room stays 0 in every row except the two that test length.
    qsizetype room = 0;
    // Only these rows set the runtime folder; in the others locate starts from the user's run
    // folder.
    if (kind.startsWith(QLatin1String("runtime")) || kind == QLatin1String("shortForeign"))
        places.runtimeDirectory = tmp.filePath(QStringLiteral("xdg"));
    if (kind == QLatin1String("runtime") || kind == QLatin1String("runtimeTooLong")
        || kind == QLatin1String("shortForeign")) {
        QVERIFY(makeFolder(places.runtimeDirectory, 0700, self));
    } else if (kind.startsWith(QLatin1String("runtimeLoose"))) {
        QVERIFY(makeFolder(places.runtimeDirectory, 0755, self));
        if (kind == QLatin1String("runtimeLooseUserRun"))
            QVERIFY(makeFolder(places.userRunDirectory, 0700, self));
    } else if (kind == QLatin1String("runtimeForeign")) {
        QVERIFY(makeFolder(places.runtimeDirectory, 0700, Nobody));
    } else if (kind == QLatin1String("runtimeSymlink")) {
        QVERIFY(QFile::link(elsewhere, places.runtimeDirectory));
    } else if (kind == QLatin1String("userRun")) {
        QVERIFY(makeFolder(places.userRunDirectory, 0700, self));
    } else if (kind == QLatin1String("userRunLoose")) {
        QVERIFY(makeFolder(places.userRunDirectory, 0755, self));
    } else if (kind == QLatin1String("userRunForeign")) {
        QVERIFY(makeFolder(places.userRunDirectory, 0700, Nobody));
    } else if (kind == QLatin1String("cacheForeign")) {
        QVERIFY(QDir().mkpath(places.cacheHome) && makeFolder(cached, 0700, Nobody));
    } else if (kind == QLatin1String("cacheSymlink")) {
        QVERIFY(QDir().mkpath(places.cacheHome) && QFile::link(elsewhere, cached));
    }
    // The short folder belongs to Nobody, so the one candidate with enough room is refused and
    // locate returns none.
    if (kind == QLatin1String("shortForeign"))
        QVERIFY(makeFolder(places.shortFolder, 0700, Nobody));
    // Room for the short folder only: every other candidate is longer.
    if (kind == QLatin1String("runtimeTooLong") || kind == QLatin1String("shortForeign"))
        room = 107 - QFile::encodeName(places.shortFolder).size();

    // For the length rows room is 107 minus the short folder's byte length; a 20-byte short
    // folder, for example, gives room 87.
    const RuntimeDirectory::Result result = RuntimeDirectory::locate(places, room);
    // Maps each chosen value of the rows to the path expected for it.
    const QHash<QString, QString> paths {
        { QStringLiteral("runtime"), places.runtimeDirectory },
        { QStringLiteral("userRun"), places.userRunDirectory },
        { QStringLiteral("cache"), cached },
        { QStringLiteral("short"), places.shortFolder },
    };
    if (chosen.isEmpty()) {
        QCOMPARE(result.path, QString());
        // With no folder chosen the path is empty and problem gives the reason.
        QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
    } else {
        // With a folder chosen there is no problem, the path is the expected one at mode 0700, and
        // a notice is expected only for rows whose runtime folder was passed over.
        QVERIFY2(result.problem.isEmpty(), qPrintable(result.problem));
        QCOMPARE(result.path, paths.value(chosen));
        QCOMPARE(modeOf(result.path), mode_t(0700));
        QVERIFY2(problem.isEmpty() ? result.notice.isEmpty() : result.notice.contains(problem),
                 qPrintable(result.notice));
    }
    // Nothing was made where a symbolic link pointed.
    QCOMPARE(entries(elsewhere), QStringList());
}

// A runtime folder too long for a socket address is passed over for a shorter one, whatever
// $TMPDIR is: the devices never get a cut name, and the attach works.
void TestDeviceLink::longRuntimeFolderPassedOver()
{
    ShortTempDir tmp;
    // Its path with "/" and a 64-character device name is at least 126 bytes, more than the 108 of
    // a Linux socket address.
    const QString runtime = tmp.filePath(QString(60, QLatin1Char('r')));
    QVERIFY(::mkdir(QFile::encodeName(runtime).constData(), 0700) == 0);
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    ScopedEnv deviceEnv("VELORIN_DEVICE_DIR", QByteArray());
    ScopedEnv cacheEnv("XDG_CACHE_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("c"))));
    // TMPDIR is 201 bytes, also too long, so the link cannot fall back on it.
    ScopedEnv tmpEnv("TMPDIR", QByteArray(200, 't').prepend('/'));

    SocketDeviceLink link;
    const DeviceStatus attached
        = link.AttachDevice(QString(64, QLatin1Char('n')), DeviceType::Receive);
    QVERIFY2(attached.isOk(), qPrintable(attached.description));
    // The folder the link chose is not the long runtime folder.
    QVERIFY2(!link.directory().startsWith(runtime), qPrintable(link.directory()));
    // The socket carries the full 64-character name, not a shortened one.
    QVERIFY(isSocket(link.directory() + QLatin1Char('/') + QString(64, QLatin1Char('n'))));
}

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
