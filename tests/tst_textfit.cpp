// SPDX-License-Identifier: MIT
// Fitting texts into fields: the size chosen, the lines, the "…", and that nothing is ever wider
// or taller than its box.
#include "layout.h"
#include "textfit.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>

namespace {

const QChar Ellipsis(0x2026);

QFont fieldFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setWeight(QFont::Black);
    font.setPointSizeF(20);
    return font;
}

QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("word%1").arg(i);
    return list.join(QLatin1Char(' '));
}

}

class TestTextFit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fitsItsBox_data();
    void fitsItsBox();
    void rightToLeftKeepsItsDirection();
    void timesStayWhole_data();
    void timesStayWhole();
    void timeInATinyBoxIsShortened();
};

void TestTextFit::fitsItsBox_data()
{
    const QFontMetricsF full(fieldFont());
    const qreal line = full.height();
    const QString time = QStringLiteral("1:23:45");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QString>("size"); // "full", "smaller" (above the minimum) or "minimum"
    QTest::addColumn<int>("lines"); // -1: as many as the box holds at the size chosen
    QTest::addColumn<bool>("isElided");

    QTest::newRow("fits") << QStringLiteral("Blue") << QSizeF(400, line) << false
                          << QStringLiteral("full") << 1 << false;
    QTest::newRow("empty") << QString() << QSizeF(400, line) << false << QStringLiteral("full") << 0
                           << false;
    // 80% of its width: drawn a little smaller, whole.
    QTest::newRow("shrinks") << time << QSizeF(full.horizontalAdvance(time) * 0.8, line) << false
                             << QStringLiteral("smaller") << 1 << false;
    // The times of a portrait screen: too wide even at the minimum, shortened, never cut.
    QTest::newRow("narrowTime") << time << QSizeF(full.horizontalAdvance(time) * 0.4, line) << false
                                << QStringLiteral("minimum") << 1 << true;
    QTest::newRow("longLine") << words(40) << QSizeF(500, line) << false
                              << QStringLiteral("minimum") << 1 << true;
    QTest::newRow("lineBreaksAreBlanks") << QStringLiteral("a\nb") << QSizeF(400, line) << false
                                         << QStringLiteral("full") << 1 << false;
    // A title wraps onto the lines that fit; too long for them, the last ends with "…".
    QTest::newRow("wraps") << words(4) << QSizeF(full.horizontalAdvance(words(2)) + 2, line * 2.5)
                           << true << QStringLiteral("full") << 2 << false;
    QTest::newRow("wrapsAndElides")
        << words(60) << QSizeF(500, line * 2.5) << true << QStringLiteral("minimum") << -1 << true;
    QTest::newRow("longWordBreaks") << QString(80, QLatin1Char('W')) << QSizeF(300, line * 2.5)
                                    << true << QStringLiteral("minimum") << -1 << true;
    // Far more than any field shows: only the start is laid out, and it ends with "…" even in a
    // box that would hold that start whole.
    QTest::newRow("flood") << QString(TextFit::MaximumCharacters + 10, QLatin1Char('i'))
                           << QSizeF(100000, line * 3) << true << QStringLiteral("minimum") << 1
                           << true;
    // A box lower than a line still gets one line.
    QTest::newRow("lowBox") << QStringLiteral("Blue") << QSizeF(400, line / 3) << false
                            << QStringLiteral("minimum") << 1 << false;
}

void TestTextFit::fitsItsBox()
{
    QFETCH(QString, text);
    QFETCH(QSizeF, box);
    QFETCH(bool, wrap);
    QFETCH(QString, size);
    QFETCH(int, lines);
    QFETCH(bool, isElided);
    const QFont font = fieldFont();
    const TextFit::Result result = TextFit::fit(text, font, box, wrap);

    const qreal full = font.pointSizeF();
    const qreal minimum = full * TextFit::MinimumScale;
    if (size == QLatin1String("full"))
        QCOMPARE(result.pointSize, full);
    else if (size == QLatin1String("minimum"))
        QCOMPARE(result.pointSize, minimum);
    else
        QVERIFY2(result.pointSize > minimum && result.pointSize < full,
                 qPrintable(QString::number(result.pointSize)));
    QFont drawn = font;
    drawn.setPointSizeF(result.pointSize);
    if (lines >= 0) {
        QCOMPARE(result.lines.size(), lines);
    } else {
        QVERIFY(result.lines.size() > 1);
        QVERIFY(TextFit::linesHeight(drawn, int(result.lines.size()) + 1) > box.height());
    }
    QCOMPARE(result.isElided, isElided);
    if (isElided)
        QVERIFY(result.lines.last().endsWith(Ellipsis));
    else if (!text.isEmpty())
        QCOMPARE(result.lines.join(QLatin1Char(' ')).simplified(), text.simplified());

    const QFontMetricsF metrics(drawn);
    for (const QString &line : result.lines)
        QVERIFY2(metrics.horizontalAdvance(line) <= box.width() + 0.5, qPrintable(line));
    if (result.lines.size() > 1)
        QVERIFY(TextFit::linesHeight(drawn, int(result.lines.size())) <= box.height() + 0.5);
}

// A right-to-left title loses its logical end, and the "…" stands there, not at the left end of
// the stored text.
void TestTextFit::rightToLeftKeepsItsDirection()
{
    QString hebrew;
    for (int i = 0; i < 30; ++i)
        hebrew += QStringLiteral("\u05E9\u05DC\u05D5\u05DD ");
    const TextFit::Result result = TextFit::fit(hebrew.trimmed(), fieldFont(), { 400, 40 }, false);
    QCOMPARE(result.lines.size(), 1);
    QVERIFY(result.isElided);
    QVERIFY(result.lines.first().isRightToLeft());
    QVERIFY(result.lines.first().startsWith(QStringLiteral("\u05E9\u05DC\u05D5\u05DD")));
    QVERIFY(result.lines.first().endsWith(Ellipsis));
}

void TestTextFit::timesStayWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("screen"); // in pixels at 96 dots per inch
    QTest::addColumn<bool>("isBelowMinimum"); // too wide at 60 %: shortened unless it shrinks

    const QSize portrait(1080, 1920);
    const QSize small(640, 480);
    QTest::newRow("hourPortrait") << QStringLiteral("1:02:30") << portrait << true;
    QTest::newRow("tenHoursPortrait") << QStringLiteral("10:00:00") << portrait << true;
    QTest::newRow("hourSmall") << QStringLiteral("1:02:30") << small << false;
    QTest::newRow("tenHoursSmall") << QStringLiteral("10:00:00") << small << false;
    QTest::newRow("minutesPortrait") << QStringLiteral("3:45") << portrait << false;
}

// The elapsed and total time fields as the saver lays them out: a time too wide for its field
// even at 60 % is drawn smaller still, whole, where any other text would end in "…".
void TestTextFit::timesStayWhole()
{
    QFETCH(QString, text);
    QFETCH(QSize, screen);
    QFETCH(bool, isBelowMinimum);
    constexpr qreal Dpi = 96;
    const Layout::Geometry time
        = Layout::scale({ 240, 4440, 2535, 1095, 36 },
                        Layout::factors(Layout::pixelsToTwips(screen.width(), Dpi),
                                        Layout::pixelsToTwips(screen.height(), Dpi)));
    const QSizeF box = Layout::toPixels(time, Dpi, Dpi).size();
    QFont font = fieldFont();
    font.setPointSizeF(time.fontSize);

    const TextFit::Result elided = TextFit::fit(text, font, box, false);
    QCOMPARE(elided.isElided, isBelowMinimum);

    const TextFit::Result result = TextFit::fit(text, font, box, false, TextFit::Overflow::Shrink);
    QVERIFY(!result.isElided);
    QCOMPARE(result.lines, QStringList { text });
    if (isBelowMinimum)
        QVERIFY2(result.pointSize < time.fontSize * TextFit::MinimumScale,
                 qPrintable(QString::number(result.pointSize)));
    else
        QCOMPARE(result.pointSize, elided.pointSize);
    QFont drawn = font;
    drawn.setPointSizeF(result.pointSize);
    const QFontMetricsF metrics(drawn);
    QVERIFY(metrics.horizontalAdvance(text) <= box.width() + 0.5);
    QVERIFY(metrics.height() <= box.height() + 0.5);
    // As large as fits: a size a point larger would not.
    drawn.setPointSizeF(result.pointSize + 1);
    if (isBelowMinimum)
        QVERIFY(QFontMetricsF(drawn).horizontalAdvance(text) > box.width());
}

// A box too small for anything readable: even a time is shortened rather than drawn past its
// edge.
void TestTextFit::timeInATinyBoxIsShortened()
{
    const TextFit::Result result = TextFit::fit(QStringLiteral("10:00:00"), fieldFont(), { 4, 40 },
                                                false, TextFit::Overflow::Shrink);
    QVERIFY(result.isElided);
    QCOMPARE(result.pointSize, fieldFont().pointSizeF() * TextFit::MinimumScale);
}

QTEST_MAIN(TestTextFit)
#include "tst_textfit.moc"
