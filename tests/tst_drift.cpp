// SPDX-License-Identifier: MIT
// The content's walk against burn-in: the path itself (one pixel a step, within about 1 % of
// the screen, every place within reach), and the saver window walking its fields along it while
// the window stays where it is.
#include "drift.h"
#include "picturefield.h"
#include "saverfixture.h"
#include "textfield.h"
#include "velorin.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

class TestDrift : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathWalksEveryPlaceOnePixelAtATime_data();
    void pathWalksEveryPlaceOnePixelAtATime();
    void windowStaysWhileItsContentWalks();
};

void TestDrift::pathWalksEveryPlaceOnePixelAtATime_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("reach");
    QTest::newRow("fullHd") << QSize(1920, 1080) << QSize(9, 5);
    QTest::newRow("portrait") << QSize(1080, 1920) << QSize(5, 9);
    QTest::newRow("vga") << QSize(640, 480) << QSize(3, 2);
    QTest::newRow("uhd") << QSize(3840, 2160) << QSize(19, 10);
    // A host's preview: too small to drift across, or at all.
    QTest::newRow("flat") << QSize(400, 120) << QSize(2, 0);
    QTest::newRow("preview") << QSize(150, 100) << QSize(0, 0);
}

void TestDrift::pathWalksEveryPlaceOnePixelAtATime()
{
    QFETCH(QSize, area);
    QFETCH(QSize, reach);
    QCOMPARE(Drift::reach(area), reach);
    // Within about 1 % of the screen's size, either way.
    QVERIFY(2 * reach.width() <= area.width() / 100);
    QVERIFY(2 * reach.height() <= area.height() / 100);

    const int period = Drift::period(reach);
    const int places = (2 * reach.width() + 1) * (2 * reach.height() + 1);
    QCOMPARE(Drift::offset(0, reach), QPoint(0, 0));
    QSet<QPair<int, int>> seen;
    QPoint previous = Drift::offset(0, reach);
    // Two periods and a bit: the turn at each end and the seam between periods included.
    for (qint64 step = 1; step <= 2 * period + 3; ++step) {
        const QPoint at = Drift::offset(step, reach);
        QVERIFY2(std::abs(at.x()) <= reach.width() && std::abs(at.y()) <= reach.height(),
                 qPrintable(QStringLiteral("step %1").arg(step)));
        const int moved = std::abs(at.x() - previous.x()) + std::abs(at.y() - previous.y());
        QCOMPARE(moved, places > 1 ? 1 : 0);
        if (step <= period)
            seen.insert({ at.x(), at.y() });
        previous = at;
    }
    QCOMPARE(int(seen.size()), places);
    QCOMPARE(Drift::offset(period, reach), Drift::offset(0, reach));
    QCOMPARE(Drift::offset(qint64(1) << 40, reach),
             Drift::offset((qint64(1) << 40) % period, reach));
}

// The fields and the picture walk together a pixel at a time; the window never moves, so to the
// pointer check a pointer at rest stays at rest.
void TestDrift::windowStaysWhileItsContentWalks()
{
    SaverFixture fixture;
    Velorin window(fixture.platform());
    window.resize(1920, 1080);
    window.Form_Load();
    window.show();
    window.Form_Activate();
    const QRect windowPlace = window.geometry();
    const QRect title = window.Title->geometry();
    const QRect time = window.Time->geometry();
    const QRect picture = window.CDImage->geometry();

    QSignalSpy moved(&window.drift(), &ContentDrift::moved);
    window.drift().setInterval(1);
    QTest::mouseMove(&window, QPoint(700, 500));
    for (int step = 1; step <= 12; ++step) {
        QVERIFY(moved.wait());
        const QPoint offset = window.drift().offset();
        QCOMPARE(window.Title->geometry(), title.translated(offset));
        QCOMPARE(window.Time->geometry(), time.translated(offset));
        QCOMPARE(window.CDImage->geometry(), picture.translated(offset));
        QCOMPARE(window.geometry(), windowPlace);
    }
    QVERIFY(window.drift().offset() != QPoint(0, 0));
    // The pointer where it was: the saver goes on.
    QTest::mouseMove(&window, QPoint(700, 500));
    QVERIFY(window.isVisible());

    // Once unloaded it walks no further.
    window.close();
    QVERIFY(!window.drift().isWalking());
}

QTEST_MAIN(TestDrift)
#include "tst_drift.moc"
