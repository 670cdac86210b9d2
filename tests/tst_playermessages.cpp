// SPDX-License-Identifier: MIT
// The player's messages read as pure text: which effects each message has, in order.
#include "playermessages.h"

#include <QTest>

using PlayerMessages::Effect;
using PlayerMessages::Field;
using Effects = std::vector<Effect>;
Q_DECLARE_METATYPE(Effects)
Q_DECLARE_METATYPE(PlayerMessages::Item)

namespace {

// Builds the SetText effect that a message is expected to produce for one shown field; the braces
// fill kind, field and text in that order.
Effect set(Field field, const QString &text)
{
    return { Effect::Kind::SetText, field, text };
}

// An expected request to send back to the player. Field::Title only fills the field slot, as it
// does in every effect here that names no shown field.
Effect send(const QString &text)
{
    return { Effect::Kind::Send, Field::Title, text };
}

Effect picture(const QString &path)
{
    return { Effect::Kind::LoadPicture, Field::Title, path };
}

// The item both before-main writers use: album "Blue", artist "Joni", title "River", total time
// "4:00", no picture path, and false for a single track rather than a whole CD. The field order
// matches the Item built in writtenMessagesReadBack_data.
PlayerMessages::Item river()
{
    return { QStringLiteral("Blue"),
             QStringLiteral("Joni"),
             QStringLiteral("River"),
             QStringLiteral("4:00"),
             QString(),
             false };
}

// Written while the program's constants are made, before main(), as a caller's own table of
// messages is: before the constants of the protocol's own unit, for all the order guarantees.
const QString playingBeforeMain = PlayerMessages::playingMessage(river());
// Both strings are set during dynamic initialisation. writtenBeforeMain then checks that they
// equal the same calls made once main() runs, whatever order the units' constants were made in.
const QString itemBeforeMain = PlayerMessages::itemMessage(2, river());

// Expected in place of LoadPicture when a "playing" message's picture field is empty.
const Effect defaultPicture { Effect::Kind::LoadDefaultPicture, Field::Title, {} };
// The single effect that an "echo[cdjon]" message is expected to produce.
const Effect echoSeen { Effect::Kind::SetEchoSeen, Field::Title, {} };

// Turns a list of effects into one line each, as kind/field/text with the enums printed as ints.
// For example, setting the time to "2:41" prints as the two enum numbers followed by "2:41". A
// failed comparison in messages() then shows both lists.
QString describe(const Effects &effects)
{
    QStringList lines;
    for (const Effect &e : effects)
        lines << QStringLiteral("%1/%2/%3").arg(int(e.kind)).arg(int(e.field)).arg(e.text);
    return lines.join(QLatin1Char('\n'));
}

// A "playing" message's shown part for fields 1 to 4 and the picture path.
Effects shown(const QString &album, const QString &artist, const QString &title,
              const QString &total, const Effect &pictureEffect)
{
    // Eight effects in a fixed order: title, album, artist, picture, total time, then NextUp and
    // Time cleared, then a request for the playlist pointer. The parameters follow the message's
    // field order, album first, while the effects start with the title; writtenMessagesReadBack
    // indexes into the list by this order.
    return { set(Field::Title, title),     set(Field::Album, album),
             set(Field::Artist, artist),   pictureEffect,
             set(Field::TotalTime, total), set(Field::NextUp, QString()),
             set(Field::Time, QString()),  send(QStringLiteral("playlist_getpointer")) };
}

}

class TestPlayerMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messages_data();
    void messages();
    void positions_data();
    void positions();
    void times_data();
    void times();
    void ampersandsDoubleInLinearTime();
    void writtenMessagesReadBack_data();
    void writtenMessagesReadBack();
    void writtenBeforeMain();
    void requests_data();
    void requests();
    void textsAreRewrittenToFit_data();
    void textsAreRewrittenToFit();
};

// Each row gives the sending device, the raw message and the exact effect list expected. An empty
// list means the message is ignored.
void TestPlayerMessages::messages_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Effects>("expected");
    const QString cdjr = QStringLiteral("cdjr");
    // Every row made through this lambda comes from "cdjr", so only the two rows below vary the
    // device.
    const auto row = [&](const char *tag, const QString &message, const Effects &expected) {
        QTest::newRow(tag) << cdjr << message << expected;
    };

    // Only "cdjr" is listed, and the match is case-sensitive: "cdj" and "CDJR" both yield nothing.
    QTest::newRow("otherDevice") << QStringLiteral("cdj") << QStringLiteral("time[2:41]")
                                 << Effects {};
    QTest::newRow("deviceCase") << QStringLiteral("CDJR") << QStringLiteral("time[2:41]")
                                << Effects {};
    row("unknown", QStringLiteral("volume[3]"), {});
    // Prefixes are case-sensitive, so "Time[" is not a time message.
    row("prefixCase", QStringLiteral("Time[2:41]"), {});

    // The time text is what is left after dropping five leading characters and the last one.
    // "time[2:41]" gives "2:41", and "timecode[1:00]" gives "ode[1:00".
    row("time", QStringLiteral("time[2:41]"), { set(Field::Time, QStringLiteral("2:41")) });
    // A minus sign anywhere in the text, first or last, refuses the message.
    row("timeMinus", QStringLiteral("time[-0:01]"), {});
    row("timeMinusLate", QStringLiteral("time[1:0-]"), {});
    row("timePrefixOnly", QStringLiteral("time"), {});
    // "time[" is exactly five characters and yields nothing, while "time[]" is six and sets an
    // empty time.
    row("timeExactCut", QStringLiteral("time["), {});
    row("timeOneChar", QStringLiteral("time[]"), { set(Field::Time, QString()) });
    // The prefix is all that is tested: anything after "time" is taken as a time message.
    row("timecode", QStringLiteral("timecode[1:00]"),
        { set(Field::Time, QStringLiteral("ode[1:00")) });

    // The "playing" fields are album, artist, title, total time, picture path and two more. The
    // last two change nothing in the expected effects.
    row("playing",
        QStringLiteral(
            "playing[\"Blue\",\"Joni\",\"River\",\"4:00\",\"/covers/blue.jpg\",\"x\",\"3\"]"),
        shown(QStringLiteral("Blue"), QStringLiteral("Joni"), QStringLiteral("River"),
              QStringLiteral("4:00"), picture(QStringLiteral("/covers/blue.jpg"))));
    // Ampersands are doubled in the shown texts but not in the picture path, which is loaded as
    // written.
    row("playingAmpersands",
        QStringLiteral(
            "playing[\"A&B\",\"C&D\",\"Rock & Roll\",\"3:10\",\"/c/R&B.jpg\",\"\",\"1\"]"),
        shown(QStringLiteral("A&&B"), QStringLiteral("C&&D"), QStringLiteral("Rock && Roll"),
              QStringLiteral("3:10"), picture(QStringLiteral("/c/R&B.jpg"))));
    row("playingNoPicture",
        QStringLiteral("playing[\"Blue\",\"Joni\",\"River\",\"4:00\",\"\",\"\",\"3\"]"),
        shown(QStringLiteral("Blue"), QStringLiteral("Joni"), QStringLiteral("River"),
              QStringLiteral("4:00"), defaultPicture));
    // Whatever follows the sixth separator is ignored, even nothing at all.
    row("playingSixOnly", QStringLiteral("playing[\"a\",\"b\",\"c\",\"d\",\"\",\"f\",\""),
        shown(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
              defaultPicture));
    // Fewer than six separators, or fields without quotes, give no effects at all.
    row("playingFiveFields", QStringLiteral("playing[\"a\",\"b\",\"c\",\"d\",\"e\"]"), {});
    row("playingPrefixOnly", QStringLiteral("playing"), {});
    row("playingQuoteless", QStringLiteral("playing[a,b,c,d,e,f,g]"), {});
    // Non-ASCII text passes through unchanged.
    row("playingUnicode",
        QStringLiteral(
            "playing[\"Bj\u00f6rk\",\"\u6771\",\"\u00c9t\u00e9\",\"1:00\",\"\",\"\",\"1\"]"),
        shown(QStringLiteral("Bj\u00f6rk"), QStringLiteral("\u6771"),
              QStringLiteral("\u00c9t\u00e9"), QStringLiteral("1:00"), defaultPicture));

    // The reply asks for the item after the pointer, with one blank before the number: 5 asks for
    // item 6.
    row("pointer5", QStringLiteral("playlist_pointer[5]"),
        { send(QStringLiteral("playlist_getitem[ 6]")) });
    // The position is floored and must be at least 1. So 2.9 asks for 3, while 0, 0.5 and -3 yield
    // nothing.
    row("pointer0", QStringLiteral("playlist_pointer[0]"), {});
    row("pointerNegative", QStringLiteral("playlist_pointer[-3]"), {});
    row("pointerFraction", QStringLiteral("playlist_pointer[2.9]"),
        { send(QStringLiteral("playlist_getitem[ 3]")) });
    row("pointerBelowOne", QStringLiteral("playlist_pointer[0.5]"), {});
    row("pointerWord", QStringLiteral("playlist_pointer[abc]"), {});
    row("pointerEmpty", QStringLiteral("playlist_pointer[]"), {});
    row("pointerPrefixOnly", QStringLiteral("playlist_pointer"), {});
    // 2147483646 is the largest accepted pointer, because adding one reaches the int maximum; one
    // more would overflow, so 2147483647 is refused.
    row("pointerLargest", QStringLiteral("playlist_pointer[2147483646]"),
        { send(QStringLiteral("playlist_getitem[ 2147483647]")) });
    row("pointerOverflow", QStringLiteral("playlist_pointer[2147483647]"), {});

    // Item fields are position, album, artist, title, total time, two others, and a last field.
    // "0" there gives the album form "Next: Album X", with " by artist" only when the artist is
    // set.
    const QString whole
        = QStringLiteral("playlist_item[\"7\",\"Blue\",\"\",\"River\",\"4:00\",\"\",\"\",\"0\"]");
    row("itemWholeCd", whole, { set(Field::NextUp, QStringLiteral("Next: Album Blue")) });
    row("itemWholeCdArtist",
        QStringLiteral("playlist_item[\"7\",\"Blue\",\"Joni\",\"River\",\"4:00\",\"\",\"\",\"0\"]"),
        { set(Field::NextUp, QStringLiteral("Next: Album Blue by Joni")) });
    // Any other last field, empty included, gives the track form: title, then " by artist" and "
    // on album", each left out when empty.
    row("itemTrack",
        QStringLiteral("playlist_item[\"7\",\"Blue\",\"\",\"Song\",\"4:00\",\"\",\"\",\"3\"]"),
        { set(Field::NextUp, QStringLiteral("Next: Song on Blue")) });
    row("itemTrackFull",
        QStringLiteral("playlist_item[\"7\",\"Blue\",\"Joni\",\"Song\",\"4:00\",\"\",\"\",\"3\"]"),
        { set(Field::NextUp, QStringLiteral("Next: Song by Joni on Blue")) });
    row("itemTrackBare",
        QStringLiteral("playlist_item[\"7\",\"\",\"\",\"Song\",\"4:00\",\"\",\"\",\"\"]"),
        { set(Field::NextUp, QStringLiteral("Next: Song")) });
    row("itemAmpersands",
        QStringLiteral("playlist_item[\"7\",\"R&B\",\"A&B\",\"S&S\",\"4:00\",\"\",\"\",\"1\"]"),
        { set(Field::NextUp, QStringLiteral("Next: S&&S by A&&B on R&&B")) });
    // A missing closing quote, or a field too few, yields nothing.
    row("itemNoClosingQuote",
        QStringLiteral("playlist_item[\"7\",\"Blue\",\"\",\"Song\",\"4:00\",\"\",\"\",\"3]"), {});
    row("itemSixFields",
        QStringLiteral("playlist_item[\"Blue\",\"\",\"Song\",\"4:00\",\"\",\"\",\"3\"]"), {});
    row("itemPrefixOnly", QStringLiteral("playlist_item"), {});

    row("echo", QStringLiteral("echo[cdjon]"), { echoSeen });
    // Text after the closing bracket is ignored here, unlike parseRequest, which refuses
    // "echo[cdjon]x".
    row("echoMore", QStringLiteral("echo[cdjon] 12:00:01"), { echoSeen });
    row("echoOther", QStringLiteral("echo[other]"), {});

    // A SetPlaybackState effect carries the state in its fourth member and no text.
    const auto state = [](PlayerMessages::PlaybackState playback) {
        return Effects { { Effect::Kind::SetPlaybackState, Field::Title, {}, playback } };
    };
    row("statePlaying", QStringLiteral("state[playing]"),
        state(PlayerMessages::PlaybackState::Playing));
    row("statePaused", QStringLiteral("state[paused]"),
        state(PlayerMessages::PlaybackState::Paused));
    row("stateStopped", QStringLiteral("state[stopped]"),
        state(PlayerMessages::PlaybackState::Stopped));
    // The state word must be one of the three, in lower case, with "]" as the last character.
    row("stateUnknown", QStringLiteral("state[rewinding]"), {});
    row("stateCase", QStringLiteral("state[Paused]"), {});
    row("stateTrailing", QStringLiteral("state[paused] "), {});
    row("stateUnclosed", QStringLiteral("state[paused"), {});
}

void TestPlayerMessages::messages()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    QFETCH(Effects, expected);
    // The whole list is compared, so a missing, extra or reordered effect fails the row.
    const Effects actual = PlayerMessages::handle(device, message);
    QVERIFY2(
        actual == expected,
        qPrintable(
            QStringLiteral("got:\n%1\nexpected:\n%2").arg(describe(actual), describe(expected))));
}

void TestPlayerMessages::positions_data()
{
    QTest::addColumn<QString>("text");
    // "floor" is the value parsePosition is expected to return, not the text read as written. For
    // example, "-0.5" gives -1.0 and ".5" gives 0.0.
    QTest::addColumn<double>("floor");
    QTest::addColumn<bool>("isNumber");
    QTest::newRow("integer") << QStringLiteral("5") << 5.0 << true;
    QTest::newRow("blanks") << QStringLiteral("  5 ") << 5.0 << true;
    QTest::newRow("plusSign") << QStringLiteral("+5") << 5.0 << true;
    QTest::newRow("negativeFraction") << QStringLiteral("-0.5") << -1.0 << true;
    QTest::newRow("exponent") << QStringLiteral("1.5e1") << 15.0 << true;
    QTest::newRow("leadingPoint") << QStringLiteral(".5") << 0.0 << true;
    QTest::newRow("trailingPoint") << QStringLiteral("5.") << 5.0 << true;
    // Refused: words, empty or bare-point text, hex, "inf", an exponent out of double range,
    // trailing text, a bare exponent and non-ASCII digits.
    QTest::newRow("word") << QStringLiteral("abc") << 0.0 << false;
    QTest::newRow("empty") << QString() << 0.0 << false;
    QTest::newRow("pointOnly") << QStringLiteral(".") << 0.0 << false;
    QTest::newRow("hex") << QStringLiteral("0x10") << 0.0 << false;
    QTest::newRow("infinity") << QStringLiteral("inf") << 0.0 << false;
    QTest::newRow("hugeExponent") << QStringLiteral("1e999") << 0.0 << false;
    QTest::newRow("trailingText") << QStringLiteral("5 apples") << 0.0 << false;
    QTest::newRow("bareExponent") << QStringLiteral("5e") << 0.0 << false;
    QTest::newRow("arabicDigits") << QStringLiteral("\u0665") << 0.0 << false;
}

void TestPlayerMessages::positions()
{
    QFETCH(QString, text);
    QFETCH(double, floor);
    QFETCH(bool, isNumber);
    const std::optional<double> position = PlayerMessages::parsePosition(text);
    QCOMPARE(position.has_value(), isNumber);
    // The value is compared only when one is expected, because dereferencing an empty optional is
    // undefined.
    if (isNumber)
        QCOMPARE(*position, floor);
}

void TestPlayerMessages::times_data()
{
    QTest::addColumn<QString>("text");
    // Strict reads two-digit seconds and minutes below 60, with at most two digits before the
    // first colon. Lenient also takes one-digit parts, values of 60 or more, longer leading parts
    // and surrounding blanks.
    QTest::addColumn<int>("strict"); // seconds read in each form; -1: refused
    QTest::addColumn<int>("lenient");
    const auto row = [](const char *tag, const char *text, int strict, int lenient) {
        QTest::newRow(tag) << QString::fromUtf8(text) << strict << lenient;
    };
    row("minutes", "4:05", 245, 245);
    row("zero", "0:00", 0, 0);
    row("leadingZero", "04:05", 245, 245);
    row("longMinutes", "75:00", 4500, 4500);
    row("hour", "1:00:00", 3600, 3600);
    // 99 × 3600 + 59 × 60 + 59 = 359999.
    row("largest", "99:59:59", 359999, 359999);
    // What a player may write that a playlist may not.
    row("oneDigitSeconds", "4:5", -1, 245);
    // Lenient just adds the parts: "4:60" is 4 × 60 + 60 = 300, and "1:60:00" is 3600 + 3600 =
    // 7200.
    row("sixtySeconds", "4:60", -1, 300);
    row("sixtyMinutes", "1:60:00", -1, 7200);
    row("oneDigitLast", "1:00:0", -1, 3600);
    row("hundredMinutes", "100:00", -1, 6000);
    row("hundredHours", "100:00:00", -1, 360000);
    row("blanks", " 4:05 ", -1, 245);
    // Neither form.
    row("fiveDigits", "10000:00", -1, -1);
    row("empty", "", -1, -1);
    row("noColon", "4", -1, -1);
    row("fourParts", "1:02:03:04", -1, -1);
    row("emptyPart", "4:", -1, -1);
    row("negative", "-1:00", -1, -1);
    row("letters", "a:00", -1, -1);
    row("otherDigits", "\u0664:05", -1, -1);
}

// A time text read in either form, and every time it reads written back by timeText() and read
// again.
void TestPlayerMessages::times()
{
    QFETCH(QString, text);
    QFETCH(int, strict);
    QFETCH(int, lenient);
    using PlayerMessages::TimeForm;
    // A refusal maps to -1, the same value the data columns use for it.
    const auto read = [](const QString &time, TimeForm form) {
        return int(PlayerMessages::secondsOf(time, form).value_or(-1));
    };
    QCOMPARE(read(text, TimeForm::Strict), strict);
    QCOMPARE(read(text, TimeForm::Lenient), lenient);
    // Each accepted value, written by timeText and read again in the same form, must give the same
    // seconds. For example, 300 from "4:60" must come back as 300 in lenient form.
    if (strict >= 0)
        QCOMPARE(read(PlayerMessages::timeText(strict), TimeForm::Strict), strict);
    if (lenient >= 0)
        QCOMPARE(read(PlayerMessages::timeText(lenient), TimeForm::Lenient), lenient);
}

// 64 KiB of "&" must come back doubled, and quickly: the quadratic search-and-insert of the
// obvious loop would hold the window for seconds. The benchmark measures it; this checks the
// result.
void TestPlayerMessages::ampersandsDoubleInLinearTime()
{
    const QString ampersands(65536, QLatin1Char('&'));
    // 65536 ampersands become 131072.
    QCOMPARE(PlayerMessages::doubleAmpersands(ampersands), QString(131072, QLatin1Char('&')));
    // Each ampersand is doubled on its own, so "&&" becomes four.
    QCOMPARE(PlayerMessages::doubleAmpersands(QStringLiteral("a&b&&c")),
             QStringLiteral("a&&b&&&&c"));

    // The ampersands are the album and the last field is "0", so the single effect is "Next: Album
    // " followed by the doubled album. That prefix is 12 characters, hence 12 + 131072; the artist
    // is empty, so no " by" is added.
    const Effects effects
        = PlayerMessages::handle(QStringLiteral("cdjr"),
                                 QStringLiteral("playlist_item[\"1\",\"") + ampersands
                                     + QStringLiteral("\",\"\",\"\",\"\",\"\",\"\",\"0\"]"));
    QCOMPARE(effects.size(), std::size_t(1));
    QCOMPARE(effects[0].text.size(), qsizetype(12 + 131072));
}

void TestPlayerMessages::writtenMessagesReadBack_data()
{
    QTest::addColumn<PlayerMessages::Item>("item");
    // Quotes and commas alone can be written. A field containing the quote-comma-quote separator,
    // or ending in quote-comma, is not.
    QTest::addColumn<bool>("writable");
    const auto item = [](const QString &album, const QString &title, bool wholeCd) {
        return PlayerMessages::Item { album,
                                      QStringLiteral("Ana"),
                                      title,
                                      QStringLiteral("3:07"),
                                      QStringLiteral("/c/x.gif"),
                                      wholeCd };
    };
    QTest::newRow("track") << item(QStringLiteral("Blue"), QStringLiteral("Song"), false) << true;
    QTest::newRow("wholeCd") << item(QStringLiteral("Blue"), QStringLiteral("Song"), true) << true;
    QTest::newRow("quotes") << item(QStringLiteral("\"Blue\""), QStringLiteral("Say \"hi\", x"),
                                    false)
                            << true;
    QTest::newRow("separator") << item(QStringLiteral("a\",\"b"), QStringLiteral("Song"), false)
                               << false;
    QTest::newRow("quoteCommaAtEnd")
        << item(QStringLiteral("Blue\","), QStringLiteral("Song"), false) << false;
}

// What the player writes, the saver reads back field for field; what can't be written that way
// is refused rather than sent garbled.
void TestPlayerMessages::writtenMessagesReadBack()
{
    QFETCH(PlayerMessages::Item, item);
    QFETCH(bool, writable);
    QCOMPARE(PlayerMessages::isWritable(item), writable);
    // Unwritable items are only checked for refusal; nothing is sent for them.
    if (!writable)
        return;
    const QString cdjr = PlayerMessages::ReceiveDevice;
    const Effects playing = PlayerMessages::handle(cdjr, PlayerMessages::playingMessage(item));
    // The effects follow the order built by shown(). None of these texts has an ampersand, so the
    // raw item fields compare directly.
    QCOMPARE(playing.size(), std::size_t(8));
    QCOMPARE(playing[0].text, item.title);
    QCOMPARE(playing[1].text, item.album);
    QCOMPARE(playing[2].text, item.artist);
    QCOMPARE(playing[3], picture(item.picturePath));
    QCOMPARE(playing[4].text, item.totalTime);

    // Position 12 is arbitrary. The artist is always "Ana", so " by Ana" always appears.
    const Effects next = PlayerMessages::handle(cdjr, PlayerMessages::itemMessage(12, item));
    QCOMPARE(next.size(), std::size_t(1));
    QCOMPARE(next[0].text,
             item.isWholeCd
                 ? QStringLiteral("Next: Album ") + item.album + QStringLiteral(" by Ana")
                 : QStringLiteral("Next: ") + item.title + QStringLiteral(" by Ana on ")
                     + item.album);

    // The pointer written for 12 reads back as a request for item 13.
    QCOMPARE(PlayerMessages::handle(cdjr, PlayerMessages::pointerMessage(12)),
             Effects { send(QStringLiteral("playlist_getitem[ 13]")) });
    QCOMPARE(PlayerMessages::handle(cdjr, PlayerMessages::timeMessage(QStringLiteral("1:02"))),
             Effects { set(Field::Time, QStringLiteral("1:02")) });
    QCOMPARE(PlayerMessages::handle(cdjr, PlayerMessages::echoReply()), Effects { echoSeen });
    for (const auto playback :
         { PlayerMessages::PlaybackState::Playing, PlayerMessages::PlaybackState::Paused,
           PlayerMessages::PlaybackState::Stopped }) {
        // The state message is read through parse rather than handle, and must yield the same
        // state.
        const auto read = PlayerMessages::parse(PlayerMessages::stateMessage(playback));
        QVERIFY(read);
        QCOMPARE(read->state, playback);
    }
}

// The writers need nothing made at start-up: a message written before main() is the message.
void TestPlayerMessages::writtenBeforeMain()
{
    // Equal strings show the writers depend on nothing that is set up only once main() runs.
    QCOMPARE(playingBeforeMain, PlayerMessages::playingMessage(river()));
    QCOMPARE(itemBeforeMain, PlayerMessages::itemMessage(2, river()));
}

void TestPlayerMessages::requests_data()
{
    using Kind = PlayerMessages::Request::Kind;
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isRequest");
    // The kind is stored as an int, so the column needs no metatype for Request::Kind.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("isOn");
    QTest::addColumn<int>("number");
    const auto row
        = [](const char *tag, const char *message, Kind kind, bool on = false, int number = 0) {
              QTest::newRow(tag) << QString::fromUtf8(message) << true << int(kind) << on << number;
          };
    const auto none = [](const char *tag, const QString &message) {
        QTest::newRow(tag) << message << false << 0 << false << 0;
    };
    row("echo", "echo[cdjon]", Kind::Echo);
    row("itemOn", "notify_playing_item[on]", Kind::NotifyItem, true);
    row("itemOff", "notify_playing_item[off]", Kind::NotifyItem, false);
    row("timeOn", "notify_playing_timecode[on]", Kind::NotifyTimecode, true);
    row("timeOff", "notify_playing_timecode[off]", Kind::NotifyTimecode, false);
    row("pointer", "playlist_getpointer", Kind::GetPointer);
    row("play", "playlist_play", Kind::Play);
    row("stop", "playlist_stop", Kind::Stop);
    row("prev", "playlist_prev", Kind::Previous);
    row("next", "playlist_next", Kind::Next);
    row("pause", "playlist_pause", Kind::Pause);
    row("item", "playlist_getitem[ 13]", Kind::GetItem, false, 13);
    // The blank before the number is optional when reading, zero is allowed, and the int maximum
    // is the largest accepted.
    row("itemNoBlank", "playlist_getitem[7]", Kind::GetItem, false, 7);
    row("itemZero", "playlist_getitem[ 0]", Kind::GetItem, false, 0);
    row("itemMax", "playlist_getitem[ 2147483647]", Kind::GetItem, false, 2147483647);
    // What the saver writes for the item after position n is read back as n + 1.
    QTest::newRow("itemWritten") << PlayerMessages::itemRequest(41) << true << int(Kind::GetItem)
                                 << false << 41;
    // Refused: anything past the int range, signs, fractions, an empty number, an unclosed bracket
    // and non-ASCII digits.
    none("itemTooBig", QStringLiteral("playlist_getitem[ 2147483648]"));
    none("itemNegative", QStringLiteral("playlist_getitem[ -1]"));
    none("itemFraction", QStringLiteral("playlist_getitem[ 1.5]"));
    none("itemEmpty", QStringLiteral("playlist_getitem[ ]"));
    none("itemUnclosed", QStringLiteral("playlist_getitem[ 3"));
    none("itemArabicDigits", QStringLiteral("playlist_getitem[ \u0663]"));
    // Requests must match exactly: no trailing text or blank, exact case, and only "on" or "off"
    // as the switch.
    none("echoLonger", QStringLiteral("echo[cdjon]x"));
    none("caseDiffers", QStringLiteral("Playlist_next"));
    none("trailingBlank", QStringLiteral("playlist_next "));
    none("onOther", QStringLiteral("notify_playing_item[yes]"));
    none("empty", QString());
}

// The player reads exactly the requests the saver makes and nothing that merely resembles one.
void TestPlayerMessages::requests()
{
    QFETCH(QString, message);
    QFETCH(bool, isRequest);
    // On any row marked as a request, the parsed fields and the re-written text are both checked.
    const auto request = PlayerMessages::parseRequest(message);
    QCOMPARE(request.has_value(), isRequest);
    if (!isRequest)
        return;
    QFETCH(int, kind);
    QFETCH(bool, isOn);
    QFETCH(int, number);
    QCOMPARE(int(request->kind), kind);
    QCOMPARE(request->isOn, isOn);
    // With the blank optional when reading but always written, "itemNoBlank" is the only row whose
    // written form differs.
    QCOMPARE(request->number, number);
    // The saver writes each request as it is read, with the one blank before an item number.
    if (QByteArray(QTest::currentDataTag()) != "itemNoBlank")
        QCOMPARE(PlayerMessages::write(*request), message);
}

void TestPlayerMessages::textsAreRewrittenToFit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rewritten");
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    QTest::newRow("plain") << s("Rock & Roll") << s("Rock & Roll");
    QTest::newRow("quotes") << s("Say \"hi\", x") << s("Say \"hi\", x");
    // A blank goes after each comma of a separator, so quote-comma-quote becomes
    // quote-comma-blank-quote. Chains and separators at the end get the same treatment.
    QTest::newRow("separator") << s("a\",\"b") << s("a\", \"b");
    QTest::newRow("chained") << s("a\",\",\"b") << s("a\", \", \"b");
    QTest::newRow("quoteCommaAtEnd") << s("Blue\",") << s("Blue\", ");
    QTest::newRow("separatorAtEnd") << s("Blue\",\"") << s("Blue\", \"");
    // Each line break or tab becomes one blank, with "\r\n" counting as a single break.
    QTest::newRow("lineBreaks") << s("one\r\ntwo\nthree\rfour\u2028five\tsix")
                                << s("one two three four five six");
    // Longer text is cut to MaxFieldLength characters.
    QTest::newRow("long") << QString(3000, QLatin1Char('x'))
                          << QString(PlayerMessages::MaxFieldLength, QLatin1Char('x'));
    // The emoji is two UTF-16 units, so the text is one unit too long. Cutting at MaxFieldLength
    // would leave half a pair, so the whole pair is dropped, leaving MaxFieldLength - 1.
    QTest::newRow("cutSurrogate") << QString(PlayerMessages::MaxFieldLength - 1, QLatin1Char('x'))
            + s("\U0001F600") << QString(PlayerMessages::MaxFieldLength - 1, QLatin1Char('x'));
}

// Any text, rewritten, fits a field: the saver reads it back as it was written.
void TestPlayerMessages::textsAreRewrittenToFit()
{
    QFETCH(QString, text);
    QFETCH(QString, rewritten);
    QCOMPARE(PlayerMessages::writableText(text), rewritten);
    // The rewritten text fills album, artist and title. It must then be writable and come back as
    // the title and album, with ampersands doubled: "Rock & Roll" becomes "Rock && Roll".
    const PlayerMessages::Item item { rewritten, rewritten, rewritten, {}, {}, false };
    QVERIFY(PlayerMessages::isWritable(item));
    const Effects playing = PlayerMessages::handle(PlayerMessages::ReceiveDevice,
                                                   PlayerMessages::playingMessage(item));
    QCOMPARE(playing.size(), std::size_t(8));
    QCOMPARE(playing[0].text, PlayerMessages::doubleAmpersands(rewritten));
    QCOMPARE(playing[1].text, PlayerMessages::doubleAmpersands(rewritten));
}

// Creates no application object: these tests call only the functions under test and need no event
// loop.
QTEST_APPLESS_MAIN(TestPlayerMessages)
#include "tst_playermessages.moc"
