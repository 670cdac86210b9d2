// SPDX-License-Identifier: MIT
//
// The real `velorin /S` on a private X server, driven with xdotool and heard through the device
// link as the player hears it: which keys talk to the player, and which input ends the run and
// how the run ends.

#include "requesttext.h"
#include "sandbox.h"
#include "socketdevicelink.h"

#include <algorithm>

#include <QFileInfo>
#include <QPointF>
#include <QProcess>
#include <QTest>

namespace {

constexpr int Timeout = 10000;

// Where the pointer rests, in fractions of the screen, measured against the design canvas
// (10950 x 8610 twips). Scaling can move an edge by a pixel; every point keeps several away.
const QPointF OnPicture(0.5, 0.5);
const QPointF OnTitle(0.5, 0.1);
const QPointF OnNextUp(0.5, 0.96);
// Bare window surface: the gap between the Time field and the picture, the bottom-right
// corner, and the empty block above the Time field (clear of the CD title and the picture).
// Since the fields take no input, these differ only in what lies under the pointer.
const QPointF BesideTime(0.265, 0.3);
const QPointF Corner(0.99, 0.99);
const QPointF AboveTime(0.12, 0.35);

const QString ItemOff = requestText(PlayerMessages::Request::Kind::NotifyItem);
const QString TimecodeOff = requestText(PlayerMessages::Request::Kind::NotifyTimecode);

// One run of the saver on its own X server, in a sandbox of its own (runtime, configuration and
// device directories), and the player's receiving device "cdj" attached in the test: the saver
// runs as the test's own user, whose device link that is.
//
// start() makes the run ready for input: Num Lock on (the keypad keys mean digits, and turning
// it on must not be the saver's first key), the pointer resting where the scenario wants its
// first position, the saver's start-up messages heard and its window shown and focused.
// Whatever start() or a check leaves running the sandbox ends.
class SaverRun
{
public:
    SaverRun()
        : sandbox(Sandbox::Identity::Caller)
        , x(sandbox.display())
        , m_player(sandbox.devices())
    {
        QObject::connect(&m_player, &DeviceLink::SlinkeDeviceEvent, &m_player,
                         [this](const QString &device, const QString &message) {
                             if (device == QLatin1String("cdj"))
                                 m_heard.append(message);
                         });
    }

    SaverRun(const SaverRun &) = delete;
    SaverRun &operator=(const SaverRun &) = delete;

    // With twoMonitors, the X screen is twice as wide and split into two RandR monitors, the
    // first (the primary, where pointer is) and a second to its right.
    bool start(QPointF pointer, bool twoMonitors = false)
    {
        if (const QString why = sandbox.setUp(); !why.isEmpty())
            return fail(why);
        if (!m_player.AttachDevice(QStringLiteral("cdj"), DeviceType::Receive).isOk())
            return fail(QStringLiteral("the test could not attach cdj"));
        if (!sandbox.startDisplay(twoMonitors ? 2 * XSession::Width : XSession::Width,
                                  XSession::Height))
            return fail(sandbox.error());
        if (twoMonitors) {
            const QString size
                = QStringLiteral("%1/271x%2/203").arg(XSession::Width).arg(XSession::Height);
            if (!x.run(QStringLiteral("xrandr"),
                       { QStringLiteral("--setmonitor"), QStringLiteral("first"),
                         size + QStringLiteral("+0+0"), QStringLiteral("screen") })
                || !x.run(QStringLiteral("xrandr"),
                          { QStringLiteral("--setmonitor"), QStringLiteral("second"),
                            size + QStringLiteral("+%1+0").arg(XSession::Width),
                            QStringLiteral("none") }))
                return fail(x.error());
        }

        bool numLockOn = false;
        if (!x.key(QStringLiteral("Num_Lock")) || !x.isNumLockOn(&numLockOn))
            return fail(x.error());
        if (!numLockOn)
            return fail(QStringLiteral("Num Lock is still off"));
        if (!x.movePointer(pointer))
            return fail(x.error());

        // The sandbox's runtime directory holds the one-copy lock, so each run has its own.
        QProcessEnvironment xcb;
        xcb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_saver = &sandbox.prepare(Sandbox::binDir() + QStringLiteral("/velorin"),
                                   { QStringLiteral("/S") }, xcb);
        m_saver->setProcessChannelMode(QProcess::ForwardedChannels);
        m_saver->start();
        if (!m_saver->waitForStarted(Timeout))
            return fail(QStringLiteral("velorin did not start: ") + m_saver->errorString());

        if (!QTest::qWaitFor([this] { return m_heard.contains(PlayerMessages::EchoRequest); },
                             Timeout))
            return fail(QStringLiteral("the saver never asked for an echo"));
        const int windows = twoMonitors ? 2 : 1;
        const auto windowsShown = [this, windows] {
            m_windows = x.visibleWindows(QStringLiteral("Velorin"));
            return m_windows.size() == windows;
        };
        if (!QTest::qWaitFor(windowsShown, Timeout))
            return fail(QStringLiteral("not %1 windows titled \"Velorin\"").arg(windows));
        if (!QTest::qWaitFor([this] { return m_windows.contains(x.focusedWindow()); }, Timeout))
            return fail(QStringLiteral("the saver's window never took the keyboard focus"));
        // Without it the check that the device is gone at the end would prove nothing.
        if (!QFileInfo::exists(devicePath(QStringLiteral("cdjr"))))
            return fail(QStringLiteral("the saver receives somewhere else than ")
                        + sandbox.devices());
        mark();
        return true;
    }

    // A round trip through the saver's event queue: keypad 0 and its "playlist_stop". Once that
    // has arrived the saver has handled every input sent before it, and what it did not do it
    // will not do. Marks the point after it.
    bool roundTrip()
    {
        if (!x.key(QStringLiteral("KP_0")))
            return fail(x.error());
        if (!QTest::qWaitFor([this] { return heard().size() > 0; }, Timeout))
            return fail(QStringLiteral("keypad 0 went unanswered"));
        if (heard() != QStringList { requestText(PlayerMessages::Request::Kind::Stop) })
            return fail(QStringLiteral("keypad 0 brought ") + heard().join(QStringLiteral(", ")));
        mark();
        return true;
    }

    // Messages on "cdj" since the last mark (start() and roundTrip() mark), but the watchdog's
    // echo requests: those come every ten seconds whatever the input, and a slow run (the
    // sanitizer build on a busy machine) meets one between the mark and what it checks.
    QStringList heard() const
    {
        QStringList messages = m_heard.mid(m_mark);
        messages.removeAll(PlayerMessages::EchoRequest);
        return messages;
    }
    void mark() { m_mark = m_heard.size(); }

    QString devicePath(const QString &name) const { return sandbox.devicePath(name); }
    QStringList windows() const { return m_windows; }
    QString error() const { return m_error; }
    QProcess &saver() { return *m_saver; }

    Sandbox sandbox;
    XSession &x;

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    SocketDeviceLink m_player;
    QStringList m_heard;
    qsizetype m_mark = 0;
    QProcess *m_saver = nullptr;
    QStringList m_windows;
    QString m_error;
};

// A run that ended as it should: the process is gone with status 0, the player was told to stop
// notifying and heard nothing else since the mark, and the receiving device is detached.
void verifyEnded(SaverRun &run)
{
    QTRY_COMPARE_WITH_TIMEOUT(run.saver().state(), QProcess::NotRunning, Timeout);
    QCOMPARE(run.saver().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.saver().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.heard(), QStringList({ ItemOff, TimecodeOff }), Timeout);
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr.lock"))));
}

}

class TestE2eInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void remoteKeysSendAndStay_data();
    void remoteKeysSendAndStay();
    void otherKeysEnd_data();
    void otherKeysEnd();
    void clickEndsAnywhere_data();
    void clickEndsAnywhere();
    void firstMoveOnlyRecords_data();
    void firstMoveOnlyRecords();
    void everyMonitorIsCovered();
    void lostDisplayStillUnloads();
};

void TestE2eInput::initTestCase()
{
    const QStringList missing = XSession::missingTools();
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QStringLiteral(", "))
                         + QStringLiteral(" (scripts/install-deps installs them)")));
    }
}

void TestE2eInput::remoteKeysSendAndStay_data()
{
    QTest::addColumn<QString>("keysym");
    QTest::addColumn<QString>("command");
    QTest::newRow("kp0") << QStringLiteral("KP_0")
                         << requestText(PlayerMessages::Request::Kind::Stop);
    QTest::newRow("kp1") << QStringLiteral("KP_1")
                         << requestText(PlayerMessages::Request::Kind::Previous);
    QTest::newRow("kp3") << QStringLiteral("KP_3")
                         << requestText(PlayerMessages::Request::Kind::Next);
    QTest::newRow("kpDecimal") << QStringLiteral("KP_Decimal")
                               << requestText(PlayerMessages::Request::Kind::Pause);
    QTest::newRow("kpEnter") << QStringLiteral("KP_Enter")
                             << requestText(PlayerMessages::Request::Kind::Play);
    QTest::newRow("return") << QStringLiteral("Return")
                            << requestText(PlayerMessages::Request::Kind::Play);
}

// Pressed twice: the second answer shows that the first press and its release left the saver
// running.
void TestE2eInput::remoteKeysSendAndStay()
{
    QFETCH(QString, keysym);
    QFETCH(QString, command);
    SaverRun run;
    QVERIFY2(run.start(OnPicture), qPrintable(run.error()));

    QVERIFY2(run.x.key(keysym), qPrintable(run.x.error()));
    QVERIFY2(run.x.key(keysym), qPrintable(run.x.error()));
    QTRY_COMPARE_WITH_TIMEOUT(run.heard(), QStringList({ command, command }), Timeout);
    QCOMPARE(run.saver().state(), QProcess::Running);
}

void TestE2eInput::otherKeysEnd_data()
{
    QTest::addColumn<QString>("keysym");
    QTest::newRow("kp2") << QStringLiteral("KP_2");
    QTest::newRow("letter") << QStringLiteral("a");
    QTest::newRow("escape") << QStringLiteral("Escape");
    QTest::newRow("numLock") << QStringLiteral("Num_Lock");
    QTest::newRow("shift") << QStringLiteral("Shift_L");
}

void TestE2eInput::otherKeysEnd()
{
    QFETCH(QString, keysym);
    SaverRun run;
    QVERIFY2(run.start(OnPicture), qPrintable(run.error()));

    QVERIFY2(run.x.key(keysym), qPrintable(run.x.error()));
    verifyEnded(run);
}

void TestE2eInput::clickEndsAnywhere_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::newRow("besideTime") << BesideTime;
    QTest::newRow("corner") << Corner;
    QTest::newRow("title") << OnTitle;
    QTest::newRow("nextUp") << OnNextUp;
    QTest::newRow("picture") << OnPicture;
}

// The pointer rests on its target before the saver starts, so the click is the only input. The
// fields and the picture take no input of their own: a click on them is one on the window.
void TestE2eInput::clickEndsAnywhere()
{
    QFETCH(QPointF, at);
    SaverRun run;
    QVERIFY2(run.start(at), qPrintable(run.error()));

    QVERIFY2(run.x.xdotool({ QStringLiteral("click"), QStringLiteral("1") }),
             qPrintable(run.x.error()));
    verifyEnded(run);
}

// The window appears under a resting pointer; the first move it sees only tells it where the
// pointer is, and the next move elsewhere ends the run. The round trip between the two moves
// matters: motion events that wait in the queue together reach the window as one.
void TestE2eInput::firstMoveOnlyRecords_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::newRow("bare") << AboveTime;
    // Over the picture, as anywhere: the field takes no input of its own.
    QTest::newRow("picture") << OnPicture;
}

void TestE2eInput::firstMoveOnlyRecords()
{
    QFETCH(QPointF, at);
    SaverRun run;
    QVERIFY2(run.start(at), qPrintable(run.error()));

    QVERIFY2(run.x.movePointer(at + QPointF(0, 0.02)), qPrintable(run.x.error()));
    QVERIFY2(run.roundTrip(), qPrintable(run.error()));
    QCOMPARE(run.saver().state(), QProcess::Running);

    QVERIFY2(run.x.movePointer(at + QPointF(0, 0.04)), qPrintable(run.x.error()));
    verifyEnded(run);
}

// Two monitors: the display on the first, a cover on the second, and moves on the second count
// as moves on the display.
void TestE2eInput::everyMonitorIsCovered()
{
    SaverRun run;
    QVERIFY2(run.start(OnPicture, true), qPrintable(run.error()));

    QList<QRect> covered;
    for (const QString &window : run.windows())
        covered << run.x.windowGeometry(window);
    std::sort(covered.begin(), covered.end(),
              [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
    QCOMPARE(covered,
             QList<QRect>({ QRect(0, 0, XSession::Width, XSession::Height),
                            QRect(XSession::Width, 0, XSession::Width, XSession::Height) }));
    // A monitor that goes loses its cover; one that comes gets one.
    const auto coverCount
        = [&run] { return run.x.visibleWindows(QStringLiteral("Velorin")).size(); };
    QVERIFY2(run.x.run(QStringLiteral("xrandr"),
                       { QStringLiteral("--delmonitor"), QStringLiteral("second") }),
             qPrintable(run.x.error()));
    QTRY_COMPARE_WITH_TIMEOUT(coverCount(), 1, Timeout);
    QVERIFY2(
        run.x.run(QStringLiteral("xrandr"),
                  { QStringLiteral("--setmonitor"), QStringLiteral("second"),
                    QStringLiteral("%1/271x%2/203+%1+0").arg(XSession::Width).arg(XSession::Height),
                    QStringLiteral("none") }),
        qPrintable(run.x.error()));
    QTRY_COMPARE_WITH_TIMEOUT(coverCount(), 2, Timeout);

    // The first move, here on the second monitor, only records where the pointer is; keys
    // still reach the display; the next move ends the run.
    const auto moveOnSecond = [&run](int y) {
        return run.x.xdotool({ QStringLiteral("mousemove"),
                               QString::number(XSession::Width * 3 / 2), QString::number(y) });
    };
    QVERIFY2(moveOnSecond(300), qPrintable(run.x.error()));
    QVERIFY2(run.roundTrip(), qPrintable(run.error()));
    QCOMPARE(run.saver().state(), QProcess::Running);
    QVERIFY2(moveOnSecond(350), qPrintable(run.x.error()));
    verifyEnded(run);
}

// The X server goes away under the saver: the process ends, but the player still hears that the
// saver is gone and the device files are removed.
void TestE2eInput::lostDisplayStillUnloads()
{
    SaverRun run;
    QVERIFY2(run.start(OnPicture), qPrintable(run.error()));
    run.x.stop();
    QTRY_COMPARE_WITH_TIMEOUT(run.saver().state(), QProcess::NotRunning, Timeout);
    QCOMPARE(run.saver().exitStatus(), QProcess::NormalExit);
    QTRY_COMPARE_WITH_TIMEOUT(run.heard(), QStringList({ ItemOff, TimecodeOff }), Timeout);
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr.lock"))));
}

QTEST_GUILESS_MAIN(TestE2eInput)
#include "tst_e2e_input.moc"
