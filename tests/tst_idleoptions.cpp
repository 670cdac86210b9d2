// SPDX-License-Identifier: MIT
#include "idleoptions.h"
#include "playerchoice.h"

#include <QCommandLineParser>
#include <QTest>

class TestIdleOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a text with the milliseconds it should parse to, or -1 when refused. A bare
    // number counts as seconds, and units add up: "1m30s" is 60000 + 30000 = 90000. The rows
    // around 24h mark the accepted ceiling: exactly one day (24 × 3600000 = 86400000) passes,
    // while one second more is refused.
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
        // 99999999999 seconds is far past one day, so it is refused on the ceiling, before any
        // overflow could matter.
        QTest::newRow("hugeNumber") << QStringLiteral("99999999999") << -1;
        // Its milliseconds overflow a 64-bit count to a small positive one.
        QTest::newRow("overflowsInMilliseconds") << QStringLiteral("9223372036854776") << -1;
        // The largest signed 64-bit value, read as seconds, must be refused rather than wrap when
        // multiplied to milliseconds.
        QTest::newRow("longLongLimit") << QStringLiteral("9223372036854775807") << -1;
        // Zero is refused, both bare and with a unit, so every accepted duration is positive.
        QTest::newRow("zero") << QStringLiteral("0") << -1;
        QTest::newRow("zeroMinutes") << QStringLiteral("0m") << -1;
        QTest::newRow("negative") << QStringLiteral("-5") << -1;
        QTest::newRow("unknownUnit") << QStringLiteral("2d") << -1;
        QTest::newRow("fraction") << QStringLiteral("1.5m") << -1;
        // A null QString is refused like any other text that holds no number.
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("unitAlone") << QStringLiteral("m") << -1;
    }
    // value_or(-1) folds a refusal into the -1 of the table. This only works because no accepted
    // text can yield -1, which the "negative" row confirms.
    void durations()
    {
        QFETCH(QString, text);
        QFETCH(int, milliseconds);
        QCOMPARE(IdleOptions::parseDuration(text).value_or(-1), milliseconds);
    }

    // "active" is accepted while "Playing" is refused, even though When::Playing exists, so words
    // are matched exactly as written and a capitalised word does not match. "kde" names no backend
    // at all.
    void words()
    {
        using IdleOptions::Backend;
        using IdleOptions::When;
        QCOMPARE(IdleOptions::parseWhen(QStringLiteral("active")), std::optional(When::Active));
        QCOMPARE(IdleOptions::parseWhen(QStringLiteral("Playing")), std::nullopt);
        QCOMPARE(IdleOptions::parseBackend(QStringLiteral("gnome")), std::optional(Backend::Gnome));
        QCOMPARE(IdleOptions::parseBackend(QStringLiteral("kde")), std::nullopt);
    }

    // Without --backend: Mutter's idle monitor wherever it runs, else the compositor's.
    void sessionBackend_data()
    {
        QTest::addColumn<bool>("hasMutter");
        QTest::addColumn<bool>("hasWaylandDisplay");
        QTest::addColumn<IdleOptions::Backend>("backend");
        QTest::newRow("gnomeOnWayland") << true << true << IdleOptions::Backend::Gnome;
        QTest::newRow("gnomeOnX11") << true << false << IdleOptions::Backend::Gnome;
        QTest::newRow("wayland") << false << true << IdleOptions::Backend::Wayland;
        QTest::newRow("x11") << false << false << IdleOptions::Backend::X11;
    }
    // sessionBackend takes the two facts as plain flags, so every combination can be checked
    // without touching the running session.
    void sessionBackend()
    {
        QFETCH(bool, hasMutter);
        QFETCH(bool, hasWaylandDisplay);
        QFETCH(IdleOptions::Backend, backend);
        QCOMPARE(IdleOptions::sessionBackend(hasMutter, hasWaylandDisplay), backend);
    }

    // --player and --ignore-player, as velorin-idle and velorin-mpris both read them.
    void playerOptions_data()
    {
        // The error column holds the text read() returns, empty when the arguments are accepted.
        // The player lists are compared only in that case.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("players");
        QTest::addColumn<QStringList>("ignored");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList() << QStringList() << QStringList() << QString();
        // Names are split at commas and trimmed, empty pieces between commas are dropped, order is
        // kept, and "%any" passes through as a plain name.
        QTest::newRow("players") << QStringList { QStringLiteral("--player"),
                                                  QStringLiteral(" vlc,,mpv ,%any") }
                                 << QStringList { QStringLiteral("vlc"), QStringLiteral("mpv"),
                                                  QStringLiteral("%any") }
                                 << QStringList() << QString();
        QTest::newRow("ignored") << QStringList { QStringLiteral("--ignore-player=firefox") }
                                 << QStringList() << QStringList { QStringLiteral("firefox") }
                                 << QString();
        // A value holding only commas leaves the ignore list empty without an error. The
        // "playersEmpty" row shows that --player treats the same case as an error.
        QTest::newRow("ignoredEmpty") << QStringList { QStringLiteral("--ignore-player=,") }
                                      << QStringList() << QStringList() << QString();
        QTest::newRow("playersEmpty")
            << QStringList { QStringLiteral("--player"), QStringLiteral(" , ") } << QStringList()
            << QStringList() << QStringLiteral("--player needs at least one name");
    }
    void playerOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, players);
        QFETCH(QStringList, ignored);
        QFETCH(QString, error);
        const PlayerChoice::CommandLineOptions options(QStringLiteral("count"),
                                                       QStringLiteral("never count"));
        QCommandLineParser parser;
        parser.addOptions(options.options());
        // Parsing must succeed for every row, including the one expecting an error. That error
        // therefore comes from read(), not from QCommandLineParser.
        QVERIFY(parser.parse(QStringList { QStringLiteral("program") } + arguments));
        PlayerChoice::Preference preference;
        QCOMPARE(options.read(parser, &preference), error);
        if (error.isEmpty()) {
            QCOMPARE(preference.players, players);
            QCOMPARE(preference.ignored, ignored);
        }
    }
};

QTEST_GUILESS_MAIN(TestIdleOptions)
#include "tst_idleoptions.moc"
