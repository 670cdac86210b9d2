// SPDX-License-Identifier: MIT
#include "layout.h"
#include "textfield.h"

#include <QTest>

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
};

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
    QTest::newRow("192") << qreal(192) << QRect(32, 16, 1394, 194);
}

void TestLayout::pixelsAtDpi()
{
    QFETCH(qreal, dpi);
    QFETCH(QRect, expected);
    QCOMPARE(Layout::toPixels({ 240, 120, 10455, 1455, 0 }, dpi, dpi), expected);
    QCOMPARE(Layout::pixelsToTwips(730, 96), Layout::DesignWidth);
}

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

QTEST_APPLESS_MAIN(TestLayout)
#include "tst_layout.moc"
