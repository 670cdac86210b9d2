// SPDX-License-Identifier: MIT
// The user's input while the saver runs: the remote keys, and everything that ends the saver.
#include "keycodes.h"
#include "saverfixture.h"
#include "textfield.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

using Kind = PlayerMessages::Request::Kind;

// Each test gets a window that has loaded, been shown and been activated, like a running saver.
// The members are built in the order they are declared: the fixture first, because the window
// takes its platform from it, and the spy last, because it watches the window. They are torn down
// in the reverse order.
struct Running
{
    SaverFixture f;
    Velorin window { f.platform() };
    QSignalSpy ended { &window, &Velorin::ended };

    Running()
    {
        // The order here is load, show, then activate. Clearing the sent record afterwards drops
        // whatever loading and activation sent, so a test's checks on sent see only what its own
        // input causes.
        window.Form_Load();
        window.show();
        window.Form_Activate();
        f.link.sent.clear();
    }
};

// This sends a button-less move straight to the target widget and skips the window system's search
// for the widget under the pointer. The global position is taken from the target's own mapping.
void moveTo(QWidget *target, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

}

class TestVelorinInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyCodes_data();
    void keyCodes();
    void keys_data();
    void keys();
    void heldEnterSendsOnEveryRepeat();
    void keypadKnownByKeysymAlone();
    void mouseMoves_data();
    void mouseMoves();
    void inputOverFieldsIsTheWindows_data();
    void inputOverFieldsIsTheWindows();
    void endingRestoresTheCursorAndUnloads();
};

// Only Return, keypad Enter and the keypad's 0, 1, 3 and point are remote keys. Any other key ends
// the saver, and so do keypad 2 and the keypad's 0 and point when they arrive as Insert and Delete
// with Num Lock off.
void TestVelorinInput::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("sends"); // empty: the key ends the saver
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    const Qt::KeyboardModifiers none;
    QTest::newRow("return") << int(Qt::Key_Return) << none << requestText(Kind::Play);
    QTest::newRow("keypadEnter") << int(Qt::Key_Enter) << keypad << requestText(Kind::Play);
    QTest::newRow("keypad0") << int(Qt::Key_0) << keypad << requestText(Kind::Stop);
    QTest::newRow("keypad1") << int(Qt::Key_1) << keypad << requestText(Kind::Previous);
    QTest::newRow("keypad3") << int(Qt::Key_3) << keypad << requestText(Kind::Next);
    QTest::newRow("keypadPoint") << int(Qt::Key_Period) << keypad << requestText(Kind::Pause);
    QTest::newRow("keypad2") << int(Qt::Key_2) << keypad << QString();
    QTest::newRow("digit0") << int(Qt::Key_0) << none << QString();
    QTest::newRow("letter") << int(Qt::Key_Q) << none << QString();
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << QString();
    QTest::newRow("numLockOffKeypad0") << int(Qt::Key_Insert) << keypad << QString();
    QTest::newRow("numLockOffKeypadPoint") << int(Qt::Key_Delete) << keypad << QString();
    QTest::newRow("shift") << int(Qt::Key_Shift) << none << QString();
}

void TestVelorinInput::keys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, sends);
    Running r;
    // Keys reach the window whichever field they are aimed at.
    QTest::keyClick(r.window.Title, Qt::Key(key), modifiers);
    // When a key ends the saver, ending turns the item notifications off, emits ended exactly once
    // and hides the window.
    if (sends.isEmpty()) {
        QVERIFY(r.f.link.sent.contains(requestText(Kind::NotifyItem, false)));
        QCOMPARE(r.ended.count(), 1);
        QVERIFY(!r.window.isVisible());
    } else {
        // A remote key sends exactly its one request, and the run goes on.
        QCOMPARE(r.f.link.sent, QStringList { sends });
        QCOMPARE(r.ended.count(), 0);
        QVERIFY(r.window.isVisible());
    }
}

void TestVelorinInput::heldEnterSendsOnEveryRepeat()
{
    Running r;
    for (int i = 0; i < 3; ++i) {
        // The last argument marks presses after the first as auto-repeats. Repeats are not
        // filtered, so three presses give three Play requests.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(&r.window, &repeat);
    }
    QCOMPARE(r.f.link.sent, QStringList(3, requestText(Kind::Play)));
}

// As Qt's Wayland platform delivers keypad 3 with Num Lock on: a plain "3", the keypad only in
// the keysym. It must reach the player, not end the saver.
void TestVelorinInput::keypadKnownByKeysymAlone()
{
    Running r;
    // The native virtual key carries the keysym, here the keypad 3 keysym listed in keyCodes_data.
    // That keysym alone turns a plain 3 with no modifier into code 99, which sends Next.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, 0, 0xffb3, 0, QStringLiteral("3"));
    QApplication::sendEvent(&r.window, &press);
    QCOMPARE(r.f.link.sent, QStringList { requestText(Kind::Next) });
    QCOMPARE(r.ended.count(), 0);
}

// The first move only records a position, and a later move to any other point ends the saver. A
// move to the origin neither records nor ends. For example, with (0,0), (50,60) and (51,60), the
// move to (50,60) is the first one recorded and the move to (51,60) ends the run.
void TestVelorinInput::mouseMoves_data()
{
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<bool>("ends");
    QTest::newRow("firstOnlyRecords") << QList<QPoint> { { 40, 30 } } << false;
    QTest::newRow("samePlace") << QList<QPoint> { { 40, 30 }, { 40, 30 } } << false;
    QTest::newRow("elsewhere") << QList<QPoint> { { 40, 30 }, { 41, 30 } } << true;
    QTest::newRow("elsewhereVertically") << QList<QPoint> { { 40, 30 }, { 40, 29 } } << true;
    QTest::newRow("originNeverEnds") << QList<QPoint> { { 0, 0 }, { 0, 0 }, { 0, 0 } } << false;
    QTest::newRow("originThenRecords") << QList<QPoint> { { 0, 0 }, { 50, 60 } } << false;
    QTest::newRow("originThenMoves") << QList<QPoint> { { 0, 0 }, { 50, 60 }, { 51, 60 } } << true;
}

void TestVelorinInput::mouseMoves()
{
    QFETCH(QList<QPoint>, moves);
    QFETCH(bool, ends);
    Running r;
    // The resize keeps every point in the rows inside the window.
    r.window.resize(1000, 800);
    for (const QPoint &at : moves)
        moveTo(&r.window, at);
    QCOMPARE(r.ended.count(), ends ? 1 : 0);
}

void TestVelorinInput::inputOverFieldsIsTheWindows_data()
{
    // An empty field name stands for the window itself. Any other name is an object name that
    // findChild looks up.
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("isClick");
    QTest::newRow("clickWindow") << QString() << true;
    QTest::newRow("clickTitle") << QStringLiteral("Title") << true;
    QTest::newRow("clickPicture") << QStringLiteral("CDImage") << true;
    QTest::newRow("moveOverAlbum") << QStringLiteral("Album") << false;
    QTest::newRow("moveOverPicture") << QStringLiteral("CDImage") << false;
}

// The fields and the picture take no input: a click or a move over them is one on the window,
// and ends the saver as on the bare surface (after the first move, which only records).
void TestVelorinInput::inputOverFieldsIsTheWindows()
{
    QFETCH(QString, field);
    QFETCH(bool, isClick);
    Running r;
    r.window.resize(1000, 800);
    // Activating again after the resize lays the fields out at 1000 by 800, so the point (5,5) of
    // each target lies over that field.
    r.window.Form_Activate();
    // The cast gives both branches of the conditional the same type.
    QWidget *target = field.isEmpty() ? static_cast<QWidget *>(&r.window)
                                      : r.window.findChild<QWidget *>(field);
    QVERIFY(target);
    // Through the window system's path, which finds the widget under the pointer.
    if (isClick) {
        // A single click ends the run; no earlier move is needed.
        QTest::mouseClick(target, Qt::LeftButton, {}, { 5, 5 });
    } else {
        QTest::mouseMove(target, { 5, 5 });
        // The first move only records, so nothing has ended yet. The move to (9,9) is elsewhere
        // and ends the run.
        QCOMPARE(r.ended.count(), 0);
        QTest::mouseMove(target, { 9, 9 });
    }
    QCOMPARE(r.ended.count(), 1);
}

// Load and activation hide the cursor; ending shows it once and the unload once more.
void TestVelorinInput::endingRestoresTheCursorAndUnloads()
{
    Running r;
    // Load and activation each hide the cursor once, which brings the count from 0 to -2.
    QCOMPARE(r.window.cursorCount(), -2);
    QCOMPARE(r.window.cursor().shape(), Qt::BlankCursor);
    QTest::keyClick(&r.window, Qt::Key_A);
    // Ending and unloading each show the cursor once, which brings the count back to 0 and the
    // shape back to the arrow.
    QCOMPARE(r.window.cursorCount(), 0);
    QCOMPARE(r.window.cursor().shape(), Qt::ArrowCursor);
    // The only requests sent on the way out are the two notifications turned off.
    QCOMPARE(r.f.link.sent,
             QStringList({ requestText(Kind::NotifyItem, false),
                           requestText(Kind::NotifyTimecode, false) }));
    // The run ends by detaching the transmit device and then the receive device.
    QCOMPARE(r.f.link.calls.mid(r.f.link.calls.size() - 2),
             QStringList({ QStringLiteral("detach cdj"), QStringLiteral("detach cdjr") }));
}

void TestVelorinInput::keyCodes_data()
{
    // A keysym of 0 means the platform gave none, so the code rests on the key and its modifiers
    // alone.
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<int>("code");
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    QTest::newRow("return") << int(Qt::Key_Return) << none << 0u << 13;
    QTest::newRow("keypadEnter") << int(Qt::Key_Enter) << keypad << 0u << 13;
    // Keypad digits map to 96 plus the digit, so keypad 0 is 96, keypad 3 is 99 and keypad 9 is
    // 105.
    QTest::newRow("keypad0") << int(Qt::Key_0) << keypad << 0u << 96;
    QTest::newRow("keypad1") << int(Qt::Key_1) << keypad << 0u << 97;
    QTest::newRow("keypad2") << int(Qt::Key_2) << keypad << 0u << 98;
    QTest::newRow("keypad3") << int(Qt::Key_3) << keypad << 0u << 99;
    QTest::newRow("keypad9") << int(Qt::Key_9) << keypad << 0u << 105;
    QTest::newRow("keypadPoint") << int(Qt::Key_Period) << keypad << 0u << 110;
    // The keypad's point and comma give the same code, 110.
    QTest::newRow("keypadComma") << int(Qt::Key_Comma) << keypad << 0u << 110;
    QTest::newRow("digit0") << int(Qt::Key_0) << none << 0u << 48;
    QTest::newRow("period") << int(Qt::Key_Period) << none << 0u << 190;
    QTest::newRow("letterA") << int(Qt::Key_A) << none << 0u << 65;
    // Shift does not change a letter's code.
    QTest::newRow("shiftA") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0u
                            << 65;
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << 0u << 27;
    QTest::newRow("numLock") << int(Qt::Key_NumLock) << none << 0u << 144;
    QTest::newRow("f1") << int(Qt::Key_F1) << none << 0u << 112;
    // Num Lock off: the keypad's 0, 1, 3 and decimal point.
    QTest::newRow("keypadInsert") << int(Qt::Key_Insert) << keypad << 0u << 45;
    QTest::newRow("keypadEnd") << int(Qt::Key_End) << keypad << 0u << 35;
    QTest::newRow("keypadPageDown") << int(Qt::Key_PageDown) << keypad << 0u << 34;
    QTest::newRow("keypadDelete") << int(Qt::Key_Delete) << keypad << 0u << 46;
    // A key with no code gives 0.
    QTest::newRow("unknown") << int(Qt::Key_MediaPlay) << none << 0u << 0;
    // The keypad as a platform reports it without the keypad modifier (Qt's Wayland platform):
    // the XKB keysym tells a keypad digit from a digit above the letters.
    QTest::newRow("waylandKeypad0") << int(Qt::Key_0) << none << 0xffb0u << 96;
    QTest::newRow("waylandKeypad3") << int(Qt::Key_3) << none << 0xffb3u << 99;
    QTest::newRow("waylandKeypad9") << int(Qt::Key_9) << none << 0xffb9u << 105;
    QTest::newRow("waylandKeypadPoint") << int(Qt::Key_Period) << none << 0xffaeu << 110;
    QTest::newRow("waylandKeypadComma") << int(Qt::Key_Comma) << none << 0xffacu << 110;
    QTest::newRow("waylandKeypadEnter") << int(Qt::Key_Enter) << none << 0xff8du << 13;
    QTest::newRow("waylandKeypadPlus") << int(Qt::Key_Plus) << none << 0xffabu << 107;
    // Num Lock off: KP_Next and KP_Delete are Page Down and Delete, not keypad 3 and point.
    QTest::newRow("waylandNumLockOff3") << int(Qt::Key_PageDown) << none << 0xff9bu << 34;
    QTest::newRow("waylandNumLockOffPoint") << int(Qt::Key_Delete) << none << 0xff9fu << 46;
    // The digit row's keysyms are the characters themselves ('3').
    QTest::newRow("digitRow3") << int(Qt::Key_3) << none << 0x33u << 51;
    // X11 reports both; they agree.
    QTest::newRow("x11Keypad3") << int(Qt::Key_3) << keypad << 0xffb3u << 99;
}

void TestVelorinInput::keyCodes()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(quint32, keysym);
    QFETCH(int, code);
    QCOMPARE(KeyCodes::fromQt(key, modifiers, keysym), code);
}

// This creates a QApplication, since the tests drive widgets.
QTEST_MAIN(TestVelorinInput)
#include "tst_velorininput.moc"
