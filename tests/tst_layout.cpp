// SPDX-License-Identifier: MIT
#include "layout.h"
#include "screencovers.h"
#include "textfield.h"

#include <QTest>

// Layout::Geometry must be declared as a metatype before it can be a column type in the
// data-driven tests below.
Q_DECLARE_METATYPE(Layout::Geometry)

class TestLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scaling_data();
    void scaling();
    void pixelsAtDpi_data();
    void pixelsAtDpi();
    void mnemonics_data();
    void mnemonics();
    void pictureKeepsItsShape_data();
    void pictureKeepsItsShape();
    void coversLieBesideTheDisplay_data();
    void coversLieBesideTheDisplay();
};

// The window size is given in twips, and 10950 × 8610 is the design size, where the factors are 1
// and the title geometry comes back unchanged. At twice the size every value doubles: 240 → 480,
// 10455 → 20910, 27.75 → 55.5. Doubling only the width doubles left and width but leaves top,
// height and font size alone.
void TestLayout::scaling_data()
{
    QTest::addColumn<float>("widthTwips");
    QTest::addColumn<float>("heightTwips");
    QTest::addColumn<Layout::Geometry>("expected");
    const Layout::Geometry title { 240, 120, 10455, 1455, 27.75f };
    QTest::newRow("designSize") << 10950.0f << 8610.0f << title;
    QTest::newRow("twice") << 21900.0f << 17220.0f
                           << Layout::Geometry { 480, 240, 20910, 2910, 55.5f };
    // Fonts follow the vertical factor alone.
    QTest::newRow("wideOnly") << 21900.0f << 8610.0f
                              << Layout::Geometry { 480, 120, 20910, 1455, 27.75f };
}

void TestLayout::scaling()
{
    QFETCH(float, widthTwips);
    QFETCH(float, heightTwips);
    QFETCH(Layout::Geometry, expected);
    const Layout::Geometry title { 240, 120, 10455, 1455, 27.75f };
    // factors() turns the window size into horizontal and vertical ratios against the design size,
    // and scale() applies them to one geometry.
    const Layout::Geometry scaled = Layout::scale(title, Layout::factors(widthTwips, heightTwips));
    QCOMPARE(scaled.left, expected.left);
    QCOMPARE(scaled.top, expected.top);
    QCOMPARE(scaled.width, expected.width);
    QCOMPARE(scaled.height, expected.height);
    QCOMPARE(scaled.fontSize, expected.fontSize);
}

void TestLayout::pixelsAtDpi_data()
{
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<QRect>("expected");
    // 15 twips to the pixel at 96 dots per inch.
    QTest::newRow("96") << qreal(96) << QRect(16, 8, 697, 97);
    // At 192 dots per inch there are 7.5 twips to the pixel, so each value doubles against the 96
    // row: 240 / 7.5 = 32, 10455 / 7.5 = 1394.
    QTest::newRow("192") << qreal(192) << QRect(32, 16, 1394, 194);
}

void TestLayout::pixelsAtDpi()
{
    QFETCH(qreal, dpi);
    QFETCH(QRect, expected);
    // The font size of 0 plays no part in the rectangle. At 96 dpi: 240/15 = 16, 120/15 = 8,
    // 10455/15 = 697, 1455/15 = 97.
    QCOMPARE(Layout::toPixels({ 240, 120, 10455, 1455, 0 }, dpi, dpi), expected);
    // The reverse conversion: 730 pixels × 15 twips = 10950, the same design width the scaling
    // rows use.
    QCOMPARE(Layout::pixelsToTwips(730, 96), Layout::DesignWidth);
}

// "&&" shows one ampersand, and a lone "&" vanishes together with nothing after it. So "Rock &
// Roll" keeps both spaces, a trailing "&" is dropped, and "&&&" is a pair followed by a lone
// marker, giving "&". Markup is passed through untouched.
void TestLayout::mnemonics_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Blue") << QStringLiteral("Blue");
    QTest::newRow("doubled") << QStringLiteral("Rock && Roll") << QStringLiteral("Rock & Roll");
    QTest::newRow("single") << QStringLiteral("Rock & Roll") << QStringLiteral("Rock  Roll");
    QTest::newRow("marker") << QStringLiteral("&File") << QStringLiteral("File");
    QTest::newRow("trailing") << QStringLiteral("A&") << QStringLiteral("A");
    QTest::newRow("triple") << QStringLiteral("&&&") << QStringLiteral("&");
    QTest::newRow("markup") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
}

void TestLayout::mnemonics()
{
    QFETCH(QString, caption);
    QFETCH(QString, shown);
    QCOMPARE(mnemonicDisplayText(caption), shown);
}

// fitInside scales the picture to the largest size with its own aspect ratio that fits the field,
// then centres it. In "squareInWide", 1000×1000 in 907×559 becomes 559×559 at left 100 + (907 −
// 559)/2 = 274. In "wideInWide", 2000×500 gives width 907 and height 226 (from 226.75), with top
// 50 + (559 − 226)/2 = 216, the half pixel dropped.
void TestLayout::pictureKeepsItsShape_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("field");
    QTest::addColumn<QRect>("shown");
    const QRect wide(100, 50, 907, 559); // the picture field of a 1920 x 1080 screen
    const QRect tall(10, 20, 300, 600);
    const QRect square(0, 0, 400, 400);
    QTest::newRow("squareInWide") << QSize(1000, 1000) << wide << QRect(274, 50, 559, 559);
    QTest::newRow("squareInTall") << QSize(500, 500) << tall << QRect(10, 170, 300, 300);
    QTest::newRow("squareInSquare") << QSize(10, 10) << square << square;
    QTest::newRow("wideInWide") << QSize(2000, 500) << wide << QRect(100, 216, 907, 226);
    QTest::newRow("wideInSquare") << QSize(400, 200) << square << QRect(0, 100, 400, 200);
    QTest::newRow("tallInWide") << QSize(300, 900) << wide << QRect(460, 50, 186, 559);
    QTest::newRow("tallInTall") << QSize(100, 400) << tall << QRect(85, 20, 150, 600);
    // A 100000×1 picture would be 0.004 pixels tall in a 400 field. The expected height of 1, at
    // top (400 − 1)/2 = 199, shows that a visible picture keeps at least one pixel.
    QTest::newRow("sliver") << QSize(100000, 1) << square << QRect(0, 199, 400, 1);
    // An empty size yields a null rectangle rather than a division by zero.
    QTest::newRow("noPicture") << QSize() << square << QRect();
}

void TestLayout::pictureKeepsItsShape()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, field);
    QFETCH(QRect, shown);
    QCOMPARE(Layout::fitInside(picture, field), shown);
}

using Areas = QList<ScreenCovers::Area>;

// plan() returns, for each other screen, the parts of it lying outside the display as bands. A
// screen identical to the display or inside it contributes nothing, and a region covered by more
// than one screen is reported only once.
void TestLayout::coversLieBesideTheDisplay_data()
{
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<Areas>("covers");
    // The display is on the first screen, at its place.
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1920, 1080);
    const QRect both(0, 0, 3840, 1080);
    QTest::newRow("one") << QList<QRect> { left } << Areas {};
    QTest::newRow("beside") << QList<QRect> { left, right } << Areas { { 1, right } };
    QTest::newRow("mirrored") << QList<QRect> { left, left } << Areas {};
    // A split screen whose own whole still counts as a screen: the right half once.
    QTest::newRow("spanned") << QList<QRect> { left, right, both } << Areas { { 1, right } };
    QTest::newRow("spannedFirst") << QList<QRect> { left, both, right } << Areas { { 1, right } };
    // The second screen spans x 960..2880. Only 1920..2880 lies outside the display, giving a
    // cover 960 wide.
    QTest::newRow("overlapping") << QList<QRect> { left, left.translated(960, 0) }
                                 << Areas { { 1, QRect(1920, 0, 960, 1080) } };
    // A smaller screen mirrored into the display's: nothing of it is outside.
    QTest::newRow("inside") << QList<QRect> { left, QRect(0, 0, 1024, 768) } << Areas {};
    // A larger one around it: covered around the display, in bands.
    QTest::newRow("around") << QList<QRect> { QRect(0, 0, 1024, 768), QRect(0, 0, 1920, 1080) }
                            << Areas { { 1, QRect(1024, 0, 896, 768) },
                                       { 1, QRect(0, 768, 1920, 312) } };
}

void TestLayout::coversLieBesideTheDisplay()
{
    QFETCH(QList<QRect>, screens);
    QFETCH(Areas, covers);
    // The first screen is passed both as the display and inside the list. It must produce no cover
    // for itself, as the "one" row shows.
    QCOMPARE(ScreenCovers::plan(screens.first(), screens), covers);
}

QTEST_APPLESS_MAIN(TestLayout)
#include "tst_layout.moc"
