// SPDX-License-Identifier: MIT
// The whole stack on a private X server and a private bus: mpv with its MPRIS plugin,
// velorin-mpris, and the real `velorin /S`. What the saver shows is read from screenshots: the
// title field (white text on black at the top) and the picture (mpv's red cover.jpg).
#include "mpvfixture.h"
#include "sandbox.h"

#include <QImage>
#include <QProcess>
#include <QTest>

namespace {

constexpr int Patience = MpvFixture::Patience;

// The title field on the design canvas (240, 120, 10455 x 1455 twips of 10950 x 8610), a few
// pixels in from its edges, and the middle of the picture.
const QRectF TitleField(0.03, 0.02, 0.94, 0.15);
const QPointF PictureMiddle(0.5, 0.5);

QImage titleField(const QImage &screen)
{
    return screen.copy(QRectF(TitleField.x() * screen.width(), TitleField.y() * screen.height(),
                              TitleField.width() * screen.width(),
                              TitleField.height() * screen.height())
                           .toRect());
}

bool isRed(const QImage &screen)
{
    if (screen.isNull())
        return false;
    const QRgb middle = screen.pixel(XSession::pixel(PictureMiddle));
    return qRed(middle) > 200 && qGreen(middle) < 60 && qBlue(middle) < 60;
}

// Pixels bright enough to be the title's white letters.
int litPixels(const QImage &field)
{
    int lit = 0;
    for (int y = 0; y < field.height(); ++y) {
        for (int x = 0; x < field.width(); ++x)
            lit += qGray(field.pixel(x, y)) > 128 ? 1 : 0;
    }
    return lit;
}

}

class TestE2eMpris : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void mpvOnTheScreen();

private:
    QImage titleField() { return ::titleField(m_stack.sandbox.screenshot()); }

    MpvFixture::Stack m_stack;
};

void TestE2eMpris::initTestCase()
{
    const QString why = m_stack.setUp();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // Before the saver starts: the keypad keys mean digits.
    bool numLockOn = false;
    XSession &x = m_stack.sandbox.display();
    QVERIFY2(x.key(QStringLiteral("Num_Lock")) && x.isNumLockOn(&numLockOn), qPrintable(x.error()));
    QVERIFY(numLockOn);
}

void TestE2eMpris::mpvOnTheScreen()
{
    QVERIFY2(m_stack.start(MpvFixture::AtTheEnd::Quit), qPrintable(m_stack.error()));
    const QDBusConnection bus = m_stack.bus();
    XSession &x = m_stack.sandbox.display();
    QString window;
    QVERIFY(QTest::qWaitFor(
        [&] { return !(window = x.visibleWindow(QStringLiteral("Velorin"))).isEmpty(); },
        Patience));
    QVERIFY(QTest::qWaitFor([&] { return x.focusedWindow() == window; }, Patience));

    // The first title and mpv's cover on the screen.
    QImage title;
    QVERIFY2(QTest::qWaitFor([&] { return litPixels(title = titleField()) > 50; }, Patience),
             "no title appeared");
    QVERIFY2(QTest::qWaitFor([&] { return isRed(m_stack.sandbox.screenshot()); }, Patience),
             "no red cover appeared");
    // mpv may show the file name before the tags: wait for the screen to settle.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QImage again = titleField();
            const bool same = again == title;
            title = again;
            return same;
        },
        Patience));

    // Keypad 3: mpv moves on, and the saver's title follows.
    QVERIFY2(x.key(QStringLiteral("KP_3")), qPrintable(x.error()));
    QTRY_COMPARE_WITH_TIMEOUT(MpvFixture::title(bus), QStringLiteral("Duet"), Patience);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QImage now = titleField();
                     return now != title && litPixels(now) > 50;
                 },
                 Patience),
             "the title on the screen did not change");
    QCOMPARE(m_stack.saver->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestE2eMpris)
#include "tst_e2e_mpris.moc"
