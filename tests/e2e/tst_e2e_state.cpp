// SPDX-License-Identifier: MIT
// What the screen says about the playback, end to end: the real mpv with its MPRIS plugin on the
// sandbox's bus, velorin-mpris, and the real `velorin /S` on its X server, read from screenshots.
// Paused blinks the elapsed time; stopped shows 0:00 and dims the fields; a player that quits
// leaves its last fields dimmed, their time still, once the saver's watchdog finds no one
// answering.
#include "mpvfixture.h"
#include "sandbox.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QTest>

namespace {

constexpr int Patience = MpvFixture::Patience;
// The watchdog asks every 10 s and calls the player gone at the tick after an unanswered echo:
// up to two intervals, and the screenshot after that.
constexpr int GoneWithin = 35000;

// Fields on the design canvas (10950 x 8610 twips), a few pixels in from their edges so that the
// display's slow drift never carries a letter out: the title (240, 120, 10455 x 1455) and the
// elapsed time (240, 4440, 2535 x 1095).
const QRectF TitleField(0.04, 0.03, 0.92, 0.13);
const QRectF TimeField(0.035, 0.53, 0.2, 0.11);
const QPointF PictureMiddle(0.5, 0.5);

QImage area(const QImage &screen, const QRectF &fraction)
{
    return screen.copy(QRectF(fraction.x() * screen.width(), fraction.y() * screen.height(),
                              fraction.width() * screen.width(),
                              fraction.height() * screen.height())
                           .toRect());
}

int brightest(const QImage &image)
{
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            most = std::max(most, qGray(image.pixel(x, y)));
    }
    return most;
}

// Text drawn in white on black reads near 255 at its brightest; dimmed (halfway toward the
// black background) near 128.
bool isBright(const QImage &field)
{
    return brightest(field) > 220;
}
bool isDimmed(const QImage &field)
{
    const int most = brightest(field);
    return most > 90 && most < 170;
}
// Nothing drawn: the field shows its background.
bool isBlank(const QImage &field)
{
    return brightest(field) < 40;
}

// The shape of the text in a field, whatever its brightness and wherever the drift put it: the
// pixels brighter than half the brightest, cropped to their bounds. Empty for a blank field.
QImage shape(const QImage &field)
{
    if (isBlank(field))
        return {};
    const int half = brightest(field) / 2;
    QRect bounds;
    for (int y = 0; y < field.height(); ++y) {
        for (int x = 0; x < field.width(); ++x) {
            if (qGray(field.pixel(x, y)) > half)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    QImage mask(bounds.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < bounds.height(); ++y) {
        for (int x = 0; x < bounds.width(); ++x)
            mask.setPixel(x, y,
                          qGray(field.pixel(bounds.x() + x, bounds.y() + y)) > half ? 0xffffff : 0);
    }
    return mask;
}

// Whether two shapes show the same text: the same size, and pixels that differ only at a few
// edges (dimming rounds the anti-aliased edges differently).
bool isSameText(const QImage &a, const QImage &b)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return false;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return differing * 20 <= a.width() * a.height();
}

}

class TestE2eState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void pauseBlinksTheElapsedTime();
    void stopShowsNoTimeDimmed();
    void quitLeavesTheLastFieldsDimmed();

private:
    QDBusConnection bus() const { return m_stack.bus(); }
    QImage screenshot() { return m_stack.sandbox.screenshot(); }
    void pauseAtTheStart();
    QImage elapsedWhileShown();

    MpvFixture::Stack m_stack;
};

void TestE2eState::initTestCase()
{
    const QString why = m_stack.setUp();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

// mpv playing its first track, the bridge, and the saver showing the title, bright.
void TestE2eState::init()
{
    // What a failed start of the last case left (cleanup() follows only a case that ran).
    m_stack.end();
    QVERIFY2(m_stack.start(MpvFixture::AtTheEnd::StayIdle), qPrintable(m_stack.error()));
    QVERIFY2(QTest::qWaitFor([&] { return isBright(area(screenshot(), TitleField)); }, Patience),
             "no title appeared");
}

void TestE2eState::cleanup()
{
    m_stack.end();
}

// Pauses mpv and takes it back to the start of its track.
void TestE2eState::pauseAtTheStart()
{
    QVERIFY(MpvFixture::call(bus(), QStringLiteral("Pause")));
    QVERIFY(MpvFixture::setPosition(bus(), 0));
    qint64 position = MpvFixture::NoPosition;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     position = MpvFixture::position(bus());
                     return position != MpvFixture::NoPosition && position < 500'000;
                 },
                 Patience),
             qPrintable(QStringLiteral("mpv stays at %1 us").arg(position)));
}

// While paused: the elapsed time's shape in a screenshot where it shows, once both phases of
// the blink have been seen (hidden first, so that what shows is what the pause left); a null
// image when the blink does not come within the bound.
QImage TestE2eState::elapsedWhileShown()
{
    bool hasSeenHidden = false;
    QImage shown;
    // A null image says that the bound passed.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const QImage time = area(screenshot(), TimeField);
            if (isBlank(time))
                hasSeenHidden = true;
            else if (hasSeenHidden && isBright(time))
                shown = shape(time);
            return !shown.isNull();
        },
        Patience));
    return shown;
}

void TestE2eState::pauseBlinksTheElapsedTime()
{
    QVERIFY(MpvFixture::call(bus(), QStringLiteral("Pause")));
    // Both phases in the screenshots: the time shows in one and is gone from another. The title
    // stays bright all along: a pause blinks, it does not dim.
    bool hasSeenShown = false;
    bool hasSeenHidden = false;
    bool isTitleBright = true;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QImage screen = screenshot();
                     const QImage time = area(screen, TimeField);
                     hasSeenShown = hasSeenShown || isBright(time);
                     hasSeenHidden = hasSeenHidden || isBlank(time);
                     isTitleBright = isTitleBright && isBright(area(screen, TitleField));
                     return hasSeenShown && hasSeenHidden;
                 },
                 Patience),
             hasSeenShown ? "the elapsed time never went out" : "the elapsed time never showed");
    QVERIFY(isTitleBright);

    // Playing again, the time stays.
    QVERIFY(MpvFixture::call(bus(), QStringLiteral("Play")));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (int i = 0; i < 4; ++i) {
                         if (!isBright(area(screenshot(), TimeField)))
                             return false;
                     }
                     return true;
                 },
                 Patience),
             "the elapsed time still blinks while playing");
}

void TestE2eState::stopShowsNoTimeDimmed()
{
    // 0:00 as the saver draws it, bright: paused at the start of the track.
    pauseAtTheStart();
    if (QTest::currentTestFailed())
        return;
    const QImage zero = elapsedWhileShown();
    QVERIFY2(!zero.isNull(), "no blink while paused");

    // Playing past the first seconds, then stopped: mpv forgets its track, the saver keeps it.
    QVERIFY(MpvFixture::call(bus(), QStringLiteral("Play")));
    QVERIFY(QTest::qWaitFor([&] { return MpvFixture::position(bus()) > 2'500'000; }, Patience));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QImage time = area(screenshot(), TimeField);
                     return isBright(time) && !isSameText(shape(time), zero);
                 },
                 Patience),
             "the elapsed time did not move on");
    QVERIFY(MpvFixture::call(bus(), QStringLiteral("Stop")));

    QImage screen;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     screen = screenshot();
                     const QImage time = area(screen, TimeField);
                     return isDimmed(time) && isSameText(shape(time), zero);
                 },
                 Patience),
             "no dimmed 0:00");
    // mpv empties its metadata as it stops (all but its track id): the last item stays, dimmed.
    QVERIFY2(isDimmed(area(screen, TitleField)), "the title is not there, dimmed");
    const QRgb picture = screen.pixel(XSession::pixel(PictureMiddle));
    QVERIFY2(qRed(picture) > 90 && qRed(picture) < 170 && qGreen(picture) < 40,
             "the cover is not drawn at half strength");
}

void TestE2eState::quitLeavesTheLastFieldsDimmed()
{
    // A frozen elapsed time to recognise: paused at the start. It is no 0:00 from a stop.
    QVERIFY(MpvFixture::call(bus(), QStringLiteral("Play")));
    QVERIFY(QTest::qWaitFor([&] { return MpvFixture::position(bus()) > 1'500'000; }, Patience));
    QVERIFY(MpvFixture::call(bus(), QStringLiteral("Pause")));
    QImage last;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const qint64 position = MpvFixture::position(bus());
            last = elapsedWhileShown();
            // Still the same second after the screenshot: what shows is where the pause is.
            return position > 1'000'000 && position == MpvFixture::position(bus())
                && !last.isNull();
        },
        Patience));

    endProcess(*m_stack.mpv);
    // The fields dim, the bridge telling the saver that the player went, or the watchdog finding
    // no one answering. Whatever time shows then stays through the watchdog's ticks: a gone
    // player's time never moves and never jumps.
    QImage time;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QImage screen = screenshot();
                     time = area(screen, TimeField);
                     return isDimmed(area(screen, TitleField)) && isDimmed(time);
                 },
                 Patience),
             "the fields did not dim");
    const QImage shown = shape(time);
    QDeadlineTimer ticks(GoneWithin);
    while (!ticks.hasExpired()) {
        time = area(screenshot(), TimeField);
        QVERIFY2(isDimmed(time) && isSameText(shape(time), shown), "a gone player's time moves");
    }
    QCOMPARE(m_stack.saver->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestE2eState)
#include "tst_e2e_state.moc"
