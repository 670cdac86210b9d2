// SPDX-License-Identifier: MIT
// velorin-mpris with the real mpv and its MPRIS plugin, both on a private bus, playing three short
// files made here: what the saver hears, and what the saver's keys do to mpv, read back over D-Bus.
#include "mpvfixture.h"
#include "playermessages.h"
#include "requesttext.h"
#include "sandbox.h"
#include "saverend.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

constexpr int Patience = MpvFixture::Patience;

QString bridgeProgram()
{
    return Sandbox::binDir() + QStringLiteral("/velorin-mpris");
}

using Kind = PlayerMessages::Request::Kind;

}

class TestMprisMpv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void mpvOnTheSaver();
    void programErrors_data();
    void programErrors();

private:
    QVariant mpv(const QString &property);
    QString mpvTitle();

    QString music() const { return m_sandbox.path(QStringLiteral("music")); }

    // Runs mpv, velorin-mpris and the bus; the test talks on the bus too.
    Sandbox m_sandbox { Sandbox::Identity::Caller };
};

void TestMprisMpv::initTestCase()
{
    const QString missing = MpvFixture::missing();
    QVERIFY2(missing.isEmpty(),
             qPrintable(missing + QStringLiteral(" is missing (scripts/packages.txt)")));
    if (const QString why = m_sandbox.setUp(); !why.isEmpty())
        QFAIL(qPrintable(why));
    QVERIFY2(m_sandbox.startBus(), qPrintable(m_sandbox.error()));
    QVERIFY(QDir().mkpath(music()));
    QVERIFY(MpvFixture::makeTracks(QDir(music())));
}

void TestMprisMpv::cleanup()
{
    m_sandbox.endPrograms();
}

QVariant TestMprisMpv::mpv(const QString &property)
{
    return MpvFixture::property(QDBusConnection(QStringLiteral("test")), property);
}

QString TestMprisMpv::mpvTitle()
{
    return MpvFixture::title(QDBusConnection(QStringLiteral("test")));
}

void TestMprisMpv::mpvOnTheSaver()
{
    QVERIFY(QDBusConnection::connectToBus(m_sandbox.busAddress(), QStringLiteral("test"))
                .isConnected());
    QProcess &bridge = m_sandbox.start(bridgeProgram(), {});
    const QString device = m_sandbox.devicePath(PlayerMessages::SendDevice);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(device); }, Patience));
    SaverEnd saver(m_sandbox.devices());
    QVERIFY(saver.isReady());
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));
    QVERIFY(saver.send(requestText(Kind::NotifyTimecode, true)));

    QProcess &mpvProcess = MpvFixture::start(m_sandbox, QDir(music()));
    QVERIFY(mpvProcess.waitForStarted(Patience));

    // The first file, tags and all; the cover is the bridge's copy of cover.jpg. mpv names a file
    // before it has read its tags; on a busy machine that may outlast the settling time.
    QString playing;
    while ((playing = saver.next(Patience)).contains(QLatin1String("\"1.flac\""))) { }
    // The item waits for its cover only a moment: a helper just started may bring it just after.
    if (playing.section(QStringLiteral("\",\""), 4, 4).isEmpty())
        playing = saver.next(Patience);
    const QString picture = playing.section(QStringLiteral("\",\""), 4, 4);
    QCOMPARE(playing,
             PlayerMessages::playingMessage({ QStringLiteral("Blue"), QStringLiteral("Ana"),
                                              QStringLiteral("Say \", \" twice"),
                                              QStringLiteral("0:30"), picture, false }));
    QVERIFY(picture.startsWith(m_sandbox.path(QStringLiteral("runtime/velorin-mpris/"))));
    QFile copy(picture);
    QFile original(QDir(music()).filePath(QStringLiteral("cover.jpg")));
    QVERIFY(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());

    // Time goes on; mpv offers no TrackList.
    const QString first = saver.nextTime();
    QString later;
    while ((later = saver.nextTime()) == first) { }
    QVERIFY2(later > first && later <= QLatin1String("0:09"),
             qPrintable(first + QLatin1Char(' ') + later));
    QVERIFY(saver.send(PlayerMessages::PointerRequest));
    QCOMPARE(saver.next(), PlayerMessages::pointerMessage(0));
    QVERIFY(saver.send(PlayerMessages::EchoRequest));
    QCOMPARE(saver.next(), PlayerMessages::EchoRequest);

    // Keypad 3: the next file, in mpv and on the saver.
    QVERIFY(saver.send(requestText(Kind::Next)));
    QTRY_COMPARE_WITH_TIMEOUT(mpvTitle(), QStringLiteral("Duet"), Patience);
    // mpv's title is the file's name until it has read the tags: the saver gets the tagged item
    // alone.
    playing = saver.next(Patience);
    QCOMPARE(playing.section(QStringLiteral("\",\""), 2, 2), QStringLiteral("Duet"));
    const QString artist = playing.section(QStringLiteral("\",\""), 1, 1);
    QVERIFY2(artist.contains(QLatin1String("Ana")) && artist.contains(QLatin1String("Bob")),
             qPrintable(artist));

    // Keys while mpv is still switching files reach it in a state of its own; on a busy machine
    // that lasts a while. A second of the new file on the saver shows it is past that.
    while (saver.nextTime() == QLatin1String("0:00")) { }

    // Keypad .: pause, and again: play.
    QVERIFY(saver.send(requestText(Kind::Pause)));
    QTRY_COMPARE_WITH_TIMEOUT(mpv(QStringLiteral("PlaybackStatus")).toString(),
                              QStringLiteral("Paused"), Patience);
    QVERIFY(saver.send(requestText(Kind::Pause)));
    QTRY_COMPARE_WITH_TIMEOUT(mpv(QStringLiteral("PlaybackStatus")).toString(),
                              QStringLiteral("Playing"), Patience);

    // Keypad 1: back to the first file.
    QVERIFY(saver.send(requestText(Kind::Previous)));
    QTRY_COMPARE_WITH_TIMEOUT(mpvTitle(), MpvFixture::FirstTitle, Patience);
    while (!saver.next(Patience).contains(QLatin1String("twice"))) { }
    while (saver.nextTime() == QLatin1String("0:00")) { }

    // Keypad 0: paused at the start of the file, the playlist kept; Enter plays on from there.
    QVERIFY(saver.send(requestText(Kind::Stop)));
    QTRY_COMPARE_WITH_TIMEOUT(mpv(QStringLiteral("PlaybackStatus")).toString(),
                              QStringLiteral("Paused"), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(mpv(QStringLiteral("Position")).toLongLong() < 500'000, Patience);
    QVERIFY(saver.send(requestText(Kind::Play)));
    QTRY_COMPARE_WITH_TIMEOUT(mpv(QStringLiteral("PlaybackStatus")).toString(),
                              QStringLiteral("Playing"), Patience);
    QCOMPARE(mpvTitle(), MpvFixture::FirstTitle);

    // mpv quits: the echo goes unanswered, and the saver hands over to its fallback.
    mpvProcess.terminate();
    QVERIFY(mpvProcess.waitForFinished(Patience));
    QVERIFY(QTest::qWaitFor(
        [&] {
            saver.send(PlayerMessages::EchoRequest);
            return saver.settle().isEmpty();
        },
        Patience));

    // SIGTERM: a clean exit that leaves neither devices nor covers behind.
    bridge.terminate();
    QVERIFY(bridge.waitForFinished(Patience));
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), 0);
    QVERIFY(!QFile::exists(device));
    QVERIFY(!QFile::exists(m_sandbox.path(QStringLiteral("runtime/velorin-mpris"))));
}

void TestMprisMpv::programErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("bus"); // "private", or an address where no bus is
    QTest::addColumn<bool>("isDeviceTaken");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine"); // of standard error, up to its end or a ":"

    const auto args = [](std::initializer_list<const char *> list) {
        QStringList arguments;
        for (const char *argument : list)
            arguments << QLatin1String(argument);
        return arguments;
    };
    const QString noBus = QStringLiteral("unix:path=/nonexistent/bus");
    QTest::newRow("unknownOption") << args({ "--bogus" }) << "private" << false << 2
                                   << "velorin-mpris: Unknown option 'bogus'.";
    QTest::newRow("echoWhen") << args({ "--echo-when", "sometimes" }) << "private" << false << 2
                              << "velorin-mpris: --echo-when must be playing, present or always";
    QTest::newRow("emptyPlayerList") << args({ "--player", " , " }) << "private" << false << 2
                                     << "velorin-mpris: --player needs at least one name";
    QTest::newRow("argument") << args({ "mpv" }) << "private" << false << 2
                              << "velorin-mpris: unexpected argument";
    QTest::newRow("noBus") << args({}) << noBus << false << 1
                           << "velorin-mpris: cannot reach the session bus";
    // Another source serves the saver: a restart would meet it again.
    QTest::newRow("deviceTaken") << args({}) << "private" << true << 3
                                 << "velorin-mpris: cannot receive on cdj";
}

// Bad input and unusable surroundings: one line that says why, and the exit status for it.
void TestMprisMpv::programErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, bus);
    QFETCH(bool, isDeviceTaken);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);

    QTemporaryDir devices;
    QFile::setPermissions(devices.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SocketDeviceLink other(devices.path());
    if (isDeviceTaken)
        QVERIFY(other.AttachDevice(PlayerMessages::SendDevice, DeviceType::Receive).isOk());
    // Devices and covers of the row's own: a taken device stays with its row.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               bus == QLatin1String("private") ? m_sandbox.busAddress() : bus);
    env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), devices.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess bridge;
    m_sandbox.prepare(bridge, bridgeProgram(), arguments, env);
    bridge.start();
    QVERIFY(bridge.waitForFinished(Patience));
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), exitCode);
    const QString error = QString::fromLocal8Bit(bridge.readAllStandardError());
    QVERIFY2(error.section(QLatin1Char('\n'), 0, 0).startsWith(firstLine), qPrintable(error));
    QVERIFY(!QFile::exists(runtime.filePath(QStringLiteral("velorin-mpris"))));
}

QTEST_GUILESS_MAIN(TestMprisMpv)
#include "tst_mprismpv.moc"
