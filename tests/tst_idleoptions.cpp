// SPDX-License-Identifier: MIT
#include "idleoptions.h"

#include <QTest>

class TestIdleOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("milliseconds"); // -1: refused
        QTest::newRow("bareSeconds") << QStringLiteral("90") << 90000;
        QTest::newRow("seconds") << QStringLiteral("90s") << 90000;
        QTest::newRow("minutes") << QStringLiteral("2m") << 120000;
        QTest::newRow("hour") << QStringLiteral("1h") << 3600000;
        QTest::newRow("combined") << QStringLiteral("1m30s") << 90000;
        QTest::newRow("milliseconds") << QStringLiteral("1500ms") << 1500;
        QTest::newRow("blanks") << QStringLiteral(" 2m ") << 120000;
        QTest::newRow("day") << QStringLiteral("24h") << 86400000;
        QTest::newRow("overADay") << QStringLiteral("24h1s") << -1;
        QTest::newRow("hugeNumber") << QStringLiteral("99999999999") << -1;
        QTest::newRow("zero") << QStringLiteral("0") << -1;
        QTest::newRow("zeroMinutes") << QStringLiteral("0m") << -1;
        QTest::newRow("negative") << QStringLiteral("-5") << -1;
        QTest::newRow("unknownUnit") << QStringLiteral("2d") << -1;
        QTest::newRow("fraction") << QStringLiteral("1.5m") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("unitAlone") << QStringLiteral("m") << -1;
    }
    void durations()
    {
        QFETCH(QString, text);
        QFETCH(int, milliseconds);
        QCOMPARE(IdleOptions::parseDuration(text).value_or(-1), milliseconds);
    }

    void words()
    {
        using IdleOptions::Backend;
        using IdleOptions::When;
        QCOMPARE(IdleOptions::parseWhen(QStringLiteral("active")), std::optional(When::Active));
        QCOMPARE(IdleOptions::parseWhen(QStringLiteral("Playing")), std::nullopt);
        QCOMPARE(IdleOptions::parseBackend(QStringLiteral("gnome")), std::optional(Backend::Gnome));
        QCOMPARE(IdleOptions::parseBackend(QStringLiteral("kde")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestIdleOptions)
#include "tst_idleoptions.moc"
