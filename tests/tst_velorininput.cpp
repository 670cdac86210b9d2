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

struct Running
{
    SaverFixture f;
    Velorin window { f.platform() };
    QSignalSpy ended { &window, &Velorin::ended };

    Running()
    {
        window.Form_Load();
        window.show();
        window.Form_Activate();
        f.link.sent.clear();
    }
};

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
    void mouseMoves_data();
    void mouseMoves();
    void inputOverFieldsIsTheWindows_data();
    void inputOverFieldsIsTheWindows();
    void endingRestoresTheCursorAndUnloads();
};

void TestVelorinInput::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("sends"); // empty: the key ends the saver
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    const Qt::KeyboardModifiers none;
    QTest::newRow("return") << int(Qt::Key_Return) << none << QStringLiteral("playlist_play");
    QTest::newRow("keypadEnter") << int(Qt::Key_Enter) << keypad << QStringLiteral("playlist_play");
    QTest::newRow("keypad0") << int(Qt::Key_0) << keypad << QStringLiteral("playlist_stop");
    QTest::newRow("keypad1") << int(Qt::Key_1) << keypad << QStringLiteral("playlist_prev");
    QTest::newRow("keypad3") << int(Qt::Key_3) << keypad << QStringLiteral("playlist_next");
    QTest::newRow("keypadPoint") << int(Qt::Key_Period) << keypad
                                 << QStringLiteral("playlist_pause");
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
    if (sends.isEmpty()) {
        QVERIFY(r.f.link.sent.contains(QStringLiteral("notify_playing_item[off]")));
        QCOMPARE(r.ended.count(), 1);
        QVERIFY(!r.window.isVisible());
    } else {
        QCOMPARE(r.f.link.sent, QStringList { sends });
        QCOMPARE(r.ended.count(), 0);
        QVERIFY(r.window.isVisible());
    }
}

void TestVelorinInput::heldEnterSendsOnEveryRepeat()
{
    Running r;
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(&r.window, &repeat);
    }
    QCOMPARE(r.f.link.sent, QStringList(3, QStringLiteral("playlist_play")));
}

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
    r.window.resize(1000, 800);
    for (const QPoint &at : moves)
        moveTo(&r.window, at);
    QCOMPARE(r.ended.count(), ends ? 1 : 0);
}

void TestVelorinInput::inputOverFieldsIsTheWindows_data()
{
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
    r.window.Form_Activate();
    QWidget *target = field.isEmpty() ? static_cast<QWidget *>(&r.window)
                                      : r.window.findChild<QWidget *>(field);
    QVERIFY(target);
    // Through the window system's path, which finds the widget under the pointer.
    if (isClick) {
        QTest::mouseClick(target, Qt::LeftButton, {}, { 5, 5 });
    } else {
        QTest::mouseMove(target, { 5, 5 });
        QCOMPARE(r.ended.count(), 0);
        QTest::mouseMove(target, { 9, 9 });
    }
    QCOMPARE(r.ended.count(), 1);
}

// Load and activation hide the cursor; ending shows it once and the unload once more.
void TestVelorinInput::endingRestoresTheCursorAndUnloads()
{
    Running r;
    QCOMPARE(r.window.cursorCount(), -2);
    QCOMPARE(r.window.cursor().shape(), Qt::BlankCursor);
    QTest::keyClick(&r.window, Qt::Key_A);
    QCOMPARE(r.window.cursorCount(), 0);
    QCOMPARE(r.window.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(r.f.link.sent,
             QStringList({ QStringLiteral("notify_playing_item[off]"),
                           QStringLiteral("notify_playing_timecode[off]") }));
    QCOMPARE(r.f.link.calls.mid(r.f.link.calls.size() - 2),
             QStringList({ QStringLiteral("detach cdj"), QStringLiteral("detach cdjr") }));
}

void TestVelorinInput::keyCodes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("code");
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    QTest::newRow("return") << int(Qt::Key_Return) << none << 13;
    QTest::newRow("keypadEnter") << int(Qt::Key_Enter) << keypad << 13;
    QTest::newRow("keypad0") << int(Qt::Key_0) << keypad << 96;
    QTest::newRow("keypad1") << int(Qt::Key_1) << keypad << 97;
    QTest::newRow("keypad2") << int(Qt::Key_2) << keypad << 98;
    QTest::newRow("keypad3") << int(Qt::Key_3) << keypad << 99;
    QTest::newRow("keypad9") << int(Qt::Key_9) << keypad << 105;
    QTest::newRow("keypadPoint") << int(Qt::Key_Period) << keypad << 110;
    QTest::newRow("keypadComma") << int(Qt::Key_Comma) << keypad << 110;
    QTest::newRow("digit0") << int(Qt::Key_0) << none << 48;
    QTest::newRow("period") << int(Qt::Key_Period) << none << 190;
    QTest::newRow("letterA") << int(Qt::Key_A) << none << 65;
    QTest::newRow("shiftA") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 65;
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << 27;
    QTest::newRow("numLock") << int(Qt::Key_NumLock) << none << 144;
    QTest::newRow("f1") << int(Qt::Key_F1) << none << 112;
    // Num Lock off: the keypad's 0, 1, 3 and decimal point.
    QTest::newRow("keypadInsert") << int(Qt::Key_Insert) << keypad << 45;
    QTest::newRow("keypadEnd") << int(Qt::Key_End) << keypad << 35;
    QTest::newRow("keypadPageDown") << int(Qt::Key_PageDown) << keypad << 34;
    QTest::newRow("keypadDelete") << int(Qt::Key_Delete) << keypad << 46;
    QTest::newRow("unknown") << int(Qt::Key_MediaPlay) << none << 0;
}

void TestVelorinInput::keyCodes()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, code);
    QCOMPARE(KeyCodes::fromQt(key, modifiers), code);
}

QTEST_MAIN(TestVelorinInput)
#include "tst_velorininput.moc"
