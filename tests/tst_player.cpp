// SPDX-License-Identifier: MIT
// The reference player: its playlist file, its demo covers as the saver decodes them, its answers
// over real devices in a temporary directory with time driven by hand, and velorin-player as a
// process.
#include "covers.h"
#include "demoplaylist.h"
#include "picturecontent.h"
#include "picturedecoder.h"
#include "player.h"
#include "playlist.h"
#include "saverend.h"
#include "socketdevicelink.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both in-process and program tests watch the socket file under this name in the player's
// directory: refusesForAWhile reads its mode, programPlaysAndEnds waits for it to appear and then
// to be gone, and programErrors attaches it first to make the device busy.
const QString Cdj = PlayerMessages::SendDevice; // the player receives here
const QString Cdjr = PlayerMessages::ReceiveDevice;
// converse() matches this text and calls Player::tick() in its place, so it never reaches the
// device and can stand in any step list among real requests.
const QString Tick = QStringLiteral("<tick>"); // a conversation step: one simulated second
// Milliseconds; it bounds every wait on the separate process (start, finish, socket appearing, a
// later time arriving) and each batch that replies() collects.
constexpr int ProcessTimeout = 10000;

// Builds the wire text of one request with PlayerMessages::write, leaving the third field at 0;
// isOn is set true only for the On constants below.
QString request(PlayerMessages::Request::Kind kind, bool isOn = false)
{
    return PlayerMessages::write(PlayerMessages::Request { kind, isOn, 0 });
}

using Kind = PlayerMessages::Request::Kind;
// Built once from the same writer the saver uses. The On/Off pairs switch item and time
// notifications, Pointer asks for the current position, and the rest are the saver's keys.
const QString ItemOn = request(Kind::NotifyItem, true);
const QString ItemOff = request(Kind::NotifyItem, false);
const QString TimeOn = request(Kind::NotifyTimecode, true);
const QString TimeOff = request(Kind::NotifyTimecode, false);
const QString Pointer = request(Kind::GetPointer);
const QString Play = request(Kind::Play);
const QString Stop = request(Kind::Stop);
const QString Prev = request(Kind::Previous);
const QString Next = request(Kind::Next);
const QString Pause = request(Kind::Pause);

// The artist holds an ampersand and a non-ASCII letter in every fixture item, and totalTime is
// produced by formatTime from the same seconds, so it can never disagree with lengthSeconds.
PlaylistItem entry(const char *title, const char *cdTitle, int seconds, bool isWholeCd)
{
    PlaylistItem e;
    // Aggregate initialisation, so the values land in PlayerMessages::Item's fields in declaration
    // order. The cover path is only carried inside messages here and is never opened.
    e.item
        = { QString::fromUtf8(cdTitle), QStringLiteral("Ana & Bö"),      QString::fromUtf8(title),
            formatTime(seconds),        QStringLiteral("/covers/x.gif"), isWholeCd };
    // The number of ticks the item lasts. In the itemEnds row item 1 (3 seconds) reports 0:01 and
    // 0:02 on its first two ticks; the third tick reaches 3, moves to item 2 and reports 0:00 in
    // place of 0:03.
    e.lengthSeconds = seconds;
    return e;
}

// Three short items, so that a few ticks reach the end of one.
const Playlist Fixture = { entry("Alpha", "Über", 3, false), entry("Bravo", "Bravo", 2, true),
                           entry("Charlie", "", 4, false) };

// Positions count from 1 as the player's pointer does, so playing(1) is the announcement of Alpha
// and playing(3) that of Charlie.
QString playing(int position)
{
    return PlayerMessages::playingMessage(Fixture[std::size_t(position - 1)].item);
}

// The text is sent as given, so expected times must be written as formatTime would write them, for
// example "0:01" rather than "00:01".
QString elapsed(const char *text)
{
    return PlayerMessages::timeMessage(QString::fromLatin1(text));
}

// asked is the number in the request and position the item that comes back; they differ past the
// end. In itemPastEnd, asking for 4 gives (4-1)%3+1 = 1 and asking for 8 gives (8-1)%3+1 = 2.
QString itemReply(int asked, int position)
{
    return PlayerMessages::itemMessage(asked, Fixture[std::size_t(position - 1)].item);
}

// The three state announcements a player sends; built once so each expected list can compare them
// as whole strings.
const QString StatePlaying = PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Playing);
const QString StatePaused = PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Paused);
const QString StateStopped = PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Stopped);

// An item request as the saver writes it; replies() also uses it to build the sentinel that closes
// each batch.
QString getItem(int number)
{
    return PlayerMessages::itemRequest(number);
}

// What the player sent since the last call, in order, after it handled all that was sent. A
// request for an item far beyond the playlist closes each batch: its answer is like no other.
QStringList replies(SaverEnd *saver)
{
    // Wraps onto item 1 in the three-item fixture.
    constexpr int SentinelNumber = 424243;
    // 424242 is divisible by 3, so the wrap lands on item 1 and the stop mark is the itemMessage
    // built here. No table row asks for this number, so no expected reply can be mistaken for it.
    // It also stops a batch from ending before the player has handled what came before it.
    return saver->repliesUntil(getItem(SentinelNumber),
                               PlayerMessages::itemMessage(SentinelNumber, Fixture[0].item),
                               ProcessTimeout);
}

// Sends each step to the player (a Tick step passes a simulated second) and returns what the
// player sent meanwhile, in order. Each step is answered before the next is taken, which also
// keeps the answers well within what a device queues.
QStringList converse(Player *player, SaverEnd *saver, const QStringList &steps)
{
    // Replies are gathered step by step rather than once at the end, so each expected list reads
    // in the order the player spoke.
    QStringList sent;
    for (const QString &step : steps) {
        // A Tick step advances the player's own time directly; nothing is sent for it.
        if (step == Tick)
            player->tick();
        else if (!saver->send(step))
            return sent << QStringLiteral("<refused: ") + step + QLatin1Char('>');
        // Waiting for the sentinel after each step means every answer to that step, including
        // notifications it caused, is in before the next step goes out.
        sent += replies(saver);
    }
    return sent;
}

// A player over real devices in a directory of its own, with no clock: time passes by tick().
struct PlayerFixture
{
    // Members are built in declaration order: the temporary directory first, then the player's
    // link in it, the player on that link, and the saver end last. They are destroyed in reverse
    // order, so the directory is removed only after both ends are gone.
    explicit PlayerFixture(const Player::Options &options = {})
        : playerLink(dir.path())
        , player(&playerLink, Fixture, withoutClock(options))
        , saver(dir.path())
    { }

    // Speed 0 leaves the in-process player without a clock, so only tick() advances time. The
    // program itself rejects --speed 0 (see programErrors), so this value only ever reaches the
    // Player built here.
    static Player::Options withoutClock(Player::Options options)
    {
        options.speed = 0;
        return options;
    }

    // Declared first so that its path is valid when playerLink and saver are constructed from it.
    QTemporaryDir dir;
    SocketDeviceLink playerLink;
    Player player;
    SaverEnd saver;
};

// Returns the permission bits, including setuid, setgid and sticky, so a socket at 0600 yields
// 384. It returns -1 when stat fails, which never equals a real mode.
int fileMode(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// VELORIN_BIN_DIR takes precedence when set and not empty; otherwise the player is expected beside
// the test binary.
QString playerProgram()
{
    QString dir = qEnvironmentVariable("VELORIN_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return dir + QStringLiteral("/velorin-player");
}

// velorin-player with its devices and its covers in dir.
void preparePlayer(QProcess *process, const QString &dir)
{
    // Both variables point at the test's own folder: devices are created there, and temporary
    // files such as covers land there. That lets programPlaysAndEnds check where the cover went
    // and programErrors check that nothing was left.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), dir);
    env.insert(QStringLiteral("TMPDIR"), dir);
    process->setProcessEnvironment(env);
}

// Wraps fields into a one-item playlist; oneItem(R"("kind": "cd")") gives {"items": [{"kind":
// "cd"}]}.
QByteArray oneItem(const char *fields)
{
    return QByteArray(R"({"items": [{)") + fields + "}]}";
}

// Compares red, green and blue separately and ignores alpha. With tolerance 32, a red of 200
// against 230 passes, while 200 against 240 fails.
bool isNear(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

// Runs three groups of checks: pure parsing of times and playlists, conversations with an
// in-process Player over real sockets, and velorin-player run as a separate process.
class TestPlayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void times_data();
    void times();
    void playlistErrors_data();
    void playlistErrors();
    void playlistReadsItems();
    void playlistFileErrors_data();
    void playlistFileErrors();
    void demoCoversShowTheirDesigns();

    void answers_data();
    void answers();
    void notifications_data();
    void notifications();
    void commands_data();
    void commands();
    void detachedWhenBothWithdrawn_data();
    void detachedWhenBothWithdrawn();
    void refusesForAWhile();

    void programPlaysAndEnds_data();
    void programPlaysAndEnds();
    void programErrors_data();
    void programErrors();

private:
    // Shared body of the three conversation tests, which differ only in options and in the setup
    // steps run first.
    void runConversation(const Player::Options &options, const QStringList &prefix,
                         const QStringList &prefixReplies);
};

// A seconds value of -1 marks text that must not parse, and then formatted is left empty. Valid
// rows show formatting normalises: "04:05" comes back as "4:05", and 75:00 is 4500 seconds,
// written "1:15:00".
void TestPlayer::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds"); // -1: not a time
    QTest::addColumn<QString>("formatted");
    QTest::newRow("minutes") << QStringLiteral("4:05") << 245 << QStringLiteral("4:05");
    QTest::newRow("leadingZero") << QStringLiteral("04:05") << 245 << QStringLiteral("4:05");
    QTest::newRow("seconds") << QStringLiteral("0:59") << 59 << QStringLiteral("0:59");
    QTest::newRow("longMinutes") << QStringLiteral("75:00") << 4500 << QStringLiteral("1:15:00");
    QTest::newRow("hour") << QStringLiteral("1:00:00") << 3600 << QStringLiteral("1:00:00");
    // 99*3600 + 59*60 + 59 = 359999, the largest time the two-digit hour field allows.
    QTest::newRow("largest") << QStringLiteral("99:59:59") << 359999 << QStringLiteral("99:59:59");
    // Rejected: a one-digit seconds field, 60 in seconds or minutes, letters, empty text, one or
    // four fields, a sign, surrounding spaces, three-digit minutes, a one-digit final field, and a
    // non-ASCII digit.
    for (const char *bad : { "4:5", "4:60", "1:60:00", "a:00", "", "4", "1:02:03:04", "-1:00",
                             " 4:05", "4:05 ", "100:00", "1:00:0", "٤:05" })
        QTest::newRow(qPrintable(QStringLiteral("bad<%1>").arg(QString::fromUtf8(bad))))
            << QString::fromUtf8(bad) << -1 << QString();
}

void TestPlayer::times()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);
    QFETCH(QString, formatted);
    const std::optional<int> parsed = parseTime(text);
    // value_or(-1) turns a rejected text into the table's -1, so valid and invalid rows share one
    // compare.
    QCOMPARE(parsed.value_or(-1), seconds);
    // Formatting is checked only for text that parsed; there is nothing to format otherwise.
    if (parsed)
        QCOMPARE(formatTime(*parsed), formatted);
}

void TestPlayer::playlistErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // Every expected error starts with "playlist.json: ", the name passed to parsePlaylist in
    // playlistErrors.
    const auto row = [](const char *tag, const QByteArray &json, const char *error) {
        QTest::newRow(tag) << json << QStringLiteral("playlist.json: ") + QString::fromUtf8(error);
    };
    // Shared between the missing, numeric and zero length rows, which must all give the same
    // sentence.
    const char *length = R"(must be a time above 0:00 such as "4:05" or "1:02:30")";
    const char *separator = R"(must not hold the three characters "," nor end in ",)";

    // The input is exactly 11 bytes long, so the unterminated array is reported at its very end.
    row("notJson", R"({"items": [)", "not JSON: unterminated array at byte 11");
    row("notObject", "[]", R"(must be an object with "items")");
    // Unknown names are rejected at the top level as well as inside items (see misspelt), so a
    // typo cannot be ignored silently.
    row("unknownTop", R"({"items": [], "loop": true})", R"(unknown field "loop")");
    row("noItems", "{}", R"("items" must be a list of at least one item)");
    row("emptyItems", R"({"items": []})", R"("items" must be a list of at least one item)");
    row("itemNotObject", R"({"items": [3]})", "item 1: must be an object");
    row("misspelt", oneItem(R"("kind": "track", "title": "a", "lenght": "3:00")"),
        R"(item 1: unknown field "lenght")");
    row("noKind", oneItem(R"("title": "a", "length": "3:00")"),
        R"(item 1: "kind" must be "track" or "cd")");
    row("otherKind", oneItem(R"("kind": "album", "title": "a", "length": "3:00")"),
        R"(item 1: "kind" must be "track" or "cd")");
    row("titleNotText", oneItem(R"("kind": "track", "title": 7, "length": "3:00")"),
        R"(item 1: "title" must be text)");
    row("pictureNotText",
        oneItem(R"("kind": "track", "title": "a", "length": "3:00", "picture": null)"),
        R"(item 1: "picture" must be text)");
    row("trackWithoutTitle", oneItem(R"("kind": "track", "cdTitle": "a", "length": "3:00")"),
        R"(item 1: "title" must not be empty for a track)");
    row("cdWithoutCdTitle", oneItem(R"("kind": "cd", "title": "a", "length": "3:00")"),
        R"(item 1: "cdTitle" must not be empty for a cd)");
    row("noLength", oneItem(R"("kind": "track", "title": "a")"),
        (QByteArray("item 1: \"length\" ") + length).constData());
    row("lengthNumber", oneItem(R"("kind": "track", "title": "a", "length": 245)"),
        (QByteArray("item 1: \"length\" ") + length).constData());
    row("lengthZero", oneItem(R"("kind": "track", "title": "a", "length": "0:00")"),
        (QByteArray("item 1: \"length\" ") + length).constData());
    // The artist value is x","y once JSON unescapes it, which holds the three characters quote,
    // comma, quote named in the message.
    row("separator",
        oneItem(R"("kind": "track", "title": "a", "artist": "x\",\"y", "length": "1:00")"),
        (QByteArray("item 1: \"artist\" ") + separator).constData());
    // Here the cdTitle is x", which ends in a quote and a comma and is caught by the second half
    // of the same rule.
    row("quoteCommaAtEnd", oneItem(R"("kind": "cd", "cdTitle": "x\",", "length": "1:00")"),
        (QByteArray("item 1: \"cdTitle\" ") + separator).constData());
    // The first item is valid, so the error must name item 2; item numbers count from 1.
    row("laterItem",
        R"({"items": [{"kind": "cd", "cdTitle": "a", "length": "1:00"}, {"kind": "cd"}]})",
        R"(item 2: "cdTitle" must not be empty for a cd)");
    // A 70000-byte title pushes the item past the 65,536-byte limit named in the message, though
    // the JSON itself is valid.
    row("tooLong",
        oneItem((R"("kind": "track", "length": "1:00", "title": ")" + QByteArray(70000, 'x') + '"')
                    .constData()),
        "item 1: too long for one message (65,536 bytes)");
}

// Every mistake in a playlist file is one line that names the item and the field at fault.
void TestPlayer::playlistErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const PlaylistResult result = parsePlaylist(json, QStringLiteral("playlist.json"));
    QCOMPARE(result.error, error);
    // An error leaves no items at all, so a bad file can never yield a partly read playlist.
    QVERIFY(result.items.empty());
}

void TestPlayer::playlistReadsItems()
{
    const QByteArray json = QStringLiteral(R"({"items": [
        {"kind": "track", "title": "Salt & Söl", "artist": "Åsa", "cdTitle": "Ström",
         "length": "04:05", "picture": "art/../covers/salt.gif"},
        {"kind": "cd", "cdTitle": "Nuit & Jour", "length": "75:00", "picture": "/abs/nuit.jpg"},
        {"kind": "track", "title": "Bare", "length": "0:30"}
    ]})")
                                .toUtf8();
    // The picture path is resolved against /music/lists, the folder of the playlist's own path,
    // and the ".." is collapsed: art/../covers/salt.gif becomes /music/lists/covers/salt.gif.
    // Neither picture exists, yet parsing succeeds, so parsePlaylist does not look at the files.
    const PlaylistResult result = parsePlaylist(json, QStringLiteral("/music/lists/p.json"));
    QVERIFY2(result.isOk(), qPrintable(result.error));
    QCOMPARE(result.items.size(), std::size_t(3));

    const PlaylistItem &track = result.items[0];
    QCOMPARE(track.item.title, QStringLiteral("Salt & Söl"));
    QCOMPARE(track.item.artist, QStringLiteral("Åsa"));
    // cdTitle is carried in the item's album field.
    QCOMPARE(track.item.album, QStringLiteral("Ström"));
    // The length "04:05" is stored both as seconds and as normalised text.
    QCOMPARE(track.item.totalTime, QStringLiteral("4:05"));
    QCOMPARE(track.lengthSeconds, 245);
    // Relative to the playlist's folder, not to wherever the player runs.
    QCOMPARE(track.item.picturePath, QStringLiteral("/music/lists/covers/salt.gif"));
    QVERIFY(!track.item.isWholeCd);

    const PlaylistItem &cd = result.items[1];
    QVERIFY(cd.item.isWholeCd);
    QCOMPARE(cd.item.title, QStringLiteral("Nuit & Jour")); // no title: the CD's own
    QCOMPARE(cd.item.totalTime, QStringLiteral("1:15:00"));
    QCOMPARE(cd.item.picturePath, QStringLiteral("/abs/nuit.jpg"));

    // Absent optional fields come back as null QStrings, not as placeholders.
    QCOMPARE(result.items[2].item.picturePath, QString());
    QCOMPARE(result.items[2].item.artist, QString());
}

void TestPlayer::playlistFileErrors_data()
{
    // The readable-file check belongs to readPlaylist, which reads from disk; parsePlaylist above
    // accepts missing pictures.
    QTest::addColumn<QString>("picture"); // written into the playlist; "" for no playlist file
    QTest::addColumn<QString>("error"); // after "<playlist path>: "; %1 is the folder
    QTest::newRow("noFile") << QString()
                            << QStringLiteral("cannot read: No such file or directory");
    QTest::newRow("noPicture") << QStringLiteral("gone.jpg")
                               << QStringLiteral("item 1: \"picture\" names no readable file: "
                                                 "%1/gone.jpg");
    // "." names the folder itself; the expected message shows the cleaned folder path with no
    // trailing "/.".
    QTest::newRow("pictureIsFolder")
        << QStringLiteral(".") << QStringLiteral("item 1: \"picture\" names no readable file: %1");
}

void TestPlayer::playlistFileErrors()
{
    QFETCH(QString, picture);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.json"));
    // The noFile row writes nothing, so readPlaylist meets a missing file and reports the system's
    // reason.
    if (!picture.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"items": [{"kind": "track", "title": "a", "length": "1:00", "picture": ")"
                   + picture.toUtf8() + R"("}]})");
    }
    // Every message is prefixed with the full playlist path, and %1 is replaced by the temporary
    // folder.
    QCOMPARE(readPlaylist(path).error, path + QStringLiteral(": ") + error.arg(dir.path()));
}

// The built-in playlist shows off what the saver must cope with, and each cover is a picture the
// saver's own decoder reads back as drawn, whatever its format.
void TestPlayer::demoCoversShowTheirDesigns()
{
    QTemporaryDir dir;
    // Writes the built-in playlist and its cover files into the temporary folder and returns the
    // items as if read from it.
    const PlaylistResult result = DemoPlaylist::write(dir.path());
    QVERIFY2(result.isOk(), qPrintable(result.error));
    const std::vector<DemoPlaylist::Entry> entries = DemoPlaylist::entries();
    QCOMPARE(result.items.size(), entries.size());
    // At least six items, enough to hold the five picture kinds checked below together with both
    // kinds of item.
    QVERIFY(result.items.size() >= 6);

    bool hasCd = false, hasTrack = false, hasAmpersand = false, hasNonAscii = false;
    std::set<PictureContent::Kind> kinds;
    bool hasRle = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PlayerMessages::Item &item = result.items[i].item;
        // Each demo item must fit the message format, so no text breaks the separator or length
        // rules that playlistErrors checks.
        QVERIFY(PlayerMessages::isWritable(item));
        (item.isWholeCd ? hasCd : hasTrack) = true;
        for (const QString &text : { item.title, item.album, item.artist }) {
            hasAmpersand = hasAmpersand || text.contains(QLatin1Char('&'));
            hasNonAscii = hasNonAscii
                || std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 127; });
        }

        QFile file(item.picturePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The kind is taken from the file's bytes, not its extension, which is how the saver sees
        // it.
        const PictureContent::Kind kind = PictureContent::sniff(bytes);
        kinds.insert(kind);
        hasRle = hasRle || (kind == PictureContent::Kind::Bmp && bytes.at(30) == 1);
        // Each file must also be complete for its kind, so a truncated cover fails here, before
        // decoding.
        QVERIFY2(PictureContent::isComplete(kind, bytes), qPrintable(item.picturePath));

        constexpr int Side = 100;
        // Decoded at 100 by 100 and compared with the cover drawn at the same size by
        // Covers::paint.
        const DecodedPicture decoded = decodePicture(item.picturePath, QSize(Side, Side));
        QVERIFY2(decoded.isOk(), qPrintable(item.picturePath));
        const QImage drawn = Covers::paint(entries[i].cover, Side);
        // The centre and a point 10 pixels in from each corner; a rotated, mirrored or shifted
        // design changes at least one of them.
        for (const QPoint &at :
             { QPoint(50, 50), QPoint(10, 10), QPoint(90, 10), QPoint(10, 90), QPoint(90, 90) }) {
            // A gap of up to 32 per channel is allowed between decoded and drawn pixels. On
            // failure both pixels are printed as eight hex digits.
            QVERIFY2(isNear(decoded.image.pixel(at), drawn.pixel(at), 32),
                     qPrintable(QStringLiteral("%1 at %2,%3: %4 drawn as %5")
                                    .arg(item.picturePath)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(decoded.image.pixel(at), 8, 16)
                                    .arg(drawn.pixel(at), 8, 16)));
        }
    }
    // Flags gathered across all items: the demo must show a CD, a track, an ampersand and a
    // non-ASCII letter somewhere.
    QVERIFY(hasCd && hasTrack && hasAmpersand && hasNonAscii);
    using Kind = PictureContent::Kind;
    // Exactly these five kinds: a missing kind fails, and so would a sixth.
    QVERIFY(kinds == (std::set<Kind> { Kind::Jpeg, Kind::Gif, Kind::Bmp, Kind::Wmf, Kind::Emf }));
    QVERIFY(hasRle);
}

// Takes steps and expected from the current data row. The prefix steps run first, and their
// replies are put before expected, so each table lists only what follows the shared setup.
void TestPlayer::runConversation(const Player::Options &options, const QStringList &prefix,
                                 const QStringList &prefixReplies)
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    PlayerFixture f(options);
    // The saver end must be ready before the player starts, and the player must start cleanly, or
    // the conversation would compare nothing useful.
    QVERIFY(f.saver.isReady());
    QVERIFY(f.player.start().isOk());
    QCOMPARE(converse(&f.player, &f.saver, prefix + steps), prefixReplies + expected);
}

void TestPlayer::answers_data()
{
    QTest::addColumn<bool>("answersEcho");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    const QString echo = PlayerMessages::EchoRequest;
    // With answersEcho on, the echo request is answered with the same text.
    QTest::newRow("echo") << true << QStringList { echo } << QStringList { echo };
    // With answersEcho off the echo goes unanswered, yet the pointer question after it is still
    // answered, so the player has not stopped.
    QTest::newRow("silentPlayer") << false << QStringList { echo, Pointer }
                                  << QStringList { PlayerMessages::pointerMessage(1) };
    QTest::newRow("pointer") << true << QStringList { Pointer }
                             << QStringList { PlayerMessages::pointerMessage(1) };
    // With notifications off the commands send nothing, but they move the pointer: Next gives 2;
    // Prev, Prev go to 1 and then wrap to 3.
    QTest::newRow("pointerFollows")
        << true << QStringList { Next, Pointer, Prev, Prev, Pointer }
        << QStringList { PlayerMessages::pointerMessage(2), PlayerMessages::pointerMessage(3) };
    QTest::newRow("item") << true << QStringList { getItem(2), getItem(3) }
                          << QStringList { itemReply(2, 2), itemReply(3, 3) };
    QTest::newRow("itemPastEnd") << true << QStringList { getItem(4), getItem(8) }
                                 << QStringList { itemReply(4, 1), itemReply(8, 2) };
    // Item 0 gets no answer: numbering starts at 1.
    QTest::newRow("itemNone") << true << QStringList { getItem(0) } << QStringList();
    // An item request with each '1' replaced by 'x', plain text, and an echo request whose first
    // character is swapped for E are all ignored without a reply.
    QTest::newRow("notRequests") << true
                                 << QStringList { getItem(1).replace(QLatin1Char('1'),
                                                                     QLatin1Char('x')),
                                                  QStringLiteral("hello"),
                                                  QStringLiteral("E") + request(Kind::Echo).mid(1) }
                                 << QStringList();
}

// With notifications off the player speaks only when asked, and answers every question.
void TestPlayer::answers()
{
    QFETCH(bool, answersEcho);
    Player::Options options;
    // The only option this group varies; everything else keeps Player::Options' defaults.
    options.answersEcho = answersEcho;
    runConversation(options, {}, {});
}

void TestPlayer::notifications_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // Switching item notifications on announces the current item and the state at once, without
    // waiting for a change.
    QTest::newRow("itemOnAnnounces")
        << QStringList { ItemOn } << QStringList { playing(1), StatePlaying };
    // Changes made while no one listened are not replayed; attaching reports only where the player
    // is now, item 2.
    QTest::newRow("lateAttach") << QStringList { Next, Tick, ItemOn }
                                << QStringList { playing(2), StatePlaying };
    // While stopped, attaching reports only the state, with no item.
    QTest::newRow("stoppedAnnouncesOnlyTheState")
        << QStringList { Stop, ItemOn } << QStringList { StateStopped };
    // Switching on time notifications sends the current time at once; one tick has passed, so
    // 0:01.
    QTest::newRow("timeOnSendsTime")
        << QStringList { Tick, TimeOn } << QStringList { elapsed("0:01") };
    QTest::newRow("everySecond") << QStringList { TimeOn, Tick, Tick }
                                 << QStringList { elapsed("0:00"), elapsed("0:01"),
                                                  elapsed("0:02") };
    QTest::newRow("itemEnds") << QStringList { ItemOn, TimeOn, Tick, Tick, Tick, Tick }
                              << QStringList { playing(1),      StatePlaying,    elapsed("0:00"),
                                               elapsed("0:01"), elapsed("0:02"), playing(2),
                                               elapsed("0:00"), elapsed("0:01") };
    // Prev wraps to item 3, which lasts 4 seconds; its fourth tick loops back to item 1. Time is
    // off, so only the item change is heard.
    QTest::newRow("lastLoopsToFirst") << QStringList { Prev, ItemOn, Tick, Tick, Tick, Tick }
                                      << QStringList { playing(3), StatePlaying, playing(1) };
    // Only the three announcements caused by switching on come back; after both are off, ticks, an
    // item change and Next stay silent.
    QTest::newRow("offSilences") << QStringList { ItemOn, TimeOn, ItemOff, TimeOff,
                                                  Tick,   Next,   Tick,    Tick }
                                 << QStringList { playing(1), StatePlaying, elapsed("0:00") };
    // Nothing is announced before a request switches it on.
    QTest::newRow("offByDefault") << QStringList { Tick, Next, Tick, Tick, Tick } << QStringList();
}

// What the player says on its own, and when.
void TestPlayer::notifications()
{
    runConversation({}, {}, {});
}

void TestPlayer::commands_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    const QString zero = elapsed("0:00");
    // Moving to another item announces it and restarts time at 0:00.
    QTest::newRow("next") << QStringList { Next } << QStringList { playing(2), zero };
    QTest::newRow("nextWraps") << QStringList {
        Next, Next, Next
    } << QStringList { playing(2), zero, playing(3), zero, playing(1), zero };
    QTest::newRow("prevWraps") << QStringList { Prev } << QStringList { playing(3), zero };
    QTest::newRow("nextRestartsTime")
        << QStringList { Tick, Next, Tick }
        << QStringList { elapsed("0:01"), playing(2), zero, elapsed("0:01") };
    // A paused player still reports time each tick, but the time holds at 0:01.
    QTest::newRow("pauseHolds") << QStringList { Tick, Pause, Tick, Tick }
                                << QStringList { elapsed("0:01"), StatePaused, elapsed("0:01"),
                                                 elapsed("0:01") };
    QTest::newRow("pauseToggles") << QStringList { Tick, Pause, Pause, Tick }
                                  << QStringList { elapsed("0:01"), StatePaused, StatePlaying,
                                                   elapsed("0:02") };
    QTest::newRow("playResumes") << QStringList { Tick, Pause, Play, Tick }
                                 << QStringList { elapsed("0:01"), StatePaused, StatePlaying,
                                                  elapsed("0:02") };
    // Play while already playing sends no state message, and time carries on.
    QTest::newRow("playWhilePlaying")
        << QStringList { Tick, Play, Tick } << QStringList { elapsed("0:01"), elapsed("0:02") };
    // Stop rewinds to 0:00 and announces it; each later tick repeats 0:00.
    QTest::newRow("stopRewinds") << QStringList { Tick, Stop, Tick }
                                 << QStringList { elapsed("0:01"), StateStopped, zero, zero };
    // Play after Stop announces the item, then the time, then the state, in that order.
    QTest::newRow("playAfterStop")
        << QStringList { Tick, Stop, Play, Tick }
        << QStringList { elapsed("0:01"), StateStopped,   zero, playing(1), zero,
                         StatePlaying,    elapsed("0:01") };
    // Pause while stopped changes nothing: no state message, and time stays at zero.
    QTest::newRow("pauseWhileStopped")
        << QStringList { Stop, Pause, Tick } << QStringList { StateStopped, zero, zero };
    // Next while stopped moves to item 2 and starts playing it, as its state message and the
    // running time show.
    QTest::newRow("nextWhileStopped")
        << QStringList { Stop, Next, Tick }
        << QStringList { StateStopped, zero, playing(2), zero, StatePlaying, elapsed("0:01") };
    // Stop keeps the position; the pointer still reads 2 afterwards.
    QTest::newRow("pointerAfterCommands")
        << QStringList { Next, Stop, Pointer }
        << QStringList { playing(2), zero, StateStopped, zero, PlayerMessages::pointerMessage(2) };
}

// The saver's keys, as the player carries them out, with both notifications on.
void TestPlayer::commands()
{
    // Both notifications are switched on first, and their three announcements are expected before
    // each row's own replies.
    runConversation({}, { ItemOn, TimeOn }, { playing(1), StatePlaying, elapsed("0:00") });
}

void TestPlayer::detachedWhenBothWithdrawn_data()
{
    QTest::addColumn<bool>("exitWhenDetached");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("detached");
    // The player is detached once both notifications are withdrawn, in either order, and only when
    // exitWhenDetached is set.
    QTest::newRow("bothOff") << true << QStringList { ItemOn, TimeOn, ItemOff, TimeOff } << true;
    QTest::newRow("otherOrder") << true << QStringList { ItemOn, TimeOn, TimeOff, ItemOff } << true;
    QTest::newRow("oneOff") << true << QStringList { ItemOn, TimeOn, ItemOff } << false;
    QTest::newRow("noOption") << false << QStringList { ItemOn, TimeOn, ItemOff, TimeOff } << false;
}

void TestPlayer::detachedWhenBothWithdrawn()
{
    QFETCH(bool, exitWhenDetached);
    QFETCH(QStringList, steps);
    QFETCH(bool, detached);
    Player::Options options;
    options.exitWhenDetached = exitWhenDetached;
    PlayerFixture f(options);
    // The spy is attached before the player starts, so any emission during the conversation is
    // counted.
    QSignalSpy spy(&f.player, &Player::detached);
    QVERIFY(f.saver.isReady());
    QVERIFY(f.player.start().isOk());
    converse(&f.player, &f.saver, steps);
    // Exactly one emission, or none; a second detached signal for the same withdrawal would also
    // fail.
    QCOMPARE(spy.count(), detached ? 1 : 0);
}

// After denyAfter messages the player's device refuses, it announces its item again so that the
// saver's next request meets the refusal, and after the period the device takes messages again.
void TestPlayer::refusesForAWhile()
{
    Player::Options options;
    // The device refuses after three messages, for 300 ms.
    options.denyAfter = 3;
    options.refusalMilliseconds = 300;
    PlayerFixture f(options);
    QVERIFY(f.saver.isReady());
    QVERIFY(f.player.start().isOk());
    const QString socket = f.playerLink.directory() + QLatin1Char('/') + Cdj;
    // Before any refusal the socket file is readable and writable by its owner only.
    QCOMPARE(fileMode(socket), 0600);

    // Exactly three messages, reaching the denyAfter limit.
    for (const QString &request : { ItemOn, Pointer, Pointer })
        QVERIFY(f.saver.send(request));
    const QString pointer = PlayerMessages::pointerMessage(1);
    // The two announcements for ItemOn and the two pointer answers, then a fifth message: the item
    // announced again once the limit is reached.
    QCOMPARE(f.saver.receive(5),
             (QStringList { playing(1), StatePlaying, pointer, pointer, playing(1) }));
    QVERIFY(f.player.isRefusing());
    // Refusal shows as mode 0 on the socket file.
    QCOMPARE(fileMode(socket), 0);
    // The mode refuses everyone but root, which may write to any file.
    if (::geteuid() != 0)
        QCOMPARE(f.saver.sendWithStatus(Pointer).code, DeviceErrorCode::PermissionDenied);

    // Polls until the 300 ms refusal has passed and the mode is back to 0600.
    QTRY_COMPARE(fileMode(socket), 0600);
    QVERIFY(!f.player.isRefusing());
    // The sentinel gets through again, and nothing else is pending: the re-announcement was
    // consumed by receive(5) above.
    QCOMPARE(replies(&f.saver), QStringList());
}

void TestPlayer::programPlaysAndEnds_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("detached") << false;
    QTest::newRow("sigterm") << true;
}

// velorin-player as the demo runs it: covers of its own, time at the speed asked for, and no
// trace left behind however it ends.
void TestPlayer::programPlaysAndEnds()
{
    // Two ways to end: withdrawing both notifications, which ends the program under
    // --exit-when-detached, or SIGTERM.
    QFETCH(bool, bySignal);
    QTemporaryDir dir;
    QProcess process;
    preparePlayer(&process, dir.path());
    process.start(playerProgram(),
                  { QStringLiteral("--speed"), QStringLiteral("50"),
                    QStringLiteral("--exit-when-detached") });
    QVERIFY(process.waitForStarted(ProcessTimeout));
    const QString socket = dir.filePath(Cdj);
    // The program creates its socket asynchronously; connecting before the file exists would fail.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), ProcessTimeout);

    SaverEnd saver(dir.path());
    QVERIFY(saver.isReady());
    QVERIFY(saver.send(ItemOn));
    QVERIFY(saver.send(TimeOn));
    // The first message must be the item announcement, since ItemOn was sent before TimeOn.
    const QStringList first = saver.receive(1);
    QCOMPARE(first.size(), 1);
    const auto announced = PlayerMessages::parse(first[0]);
    QVERIFY2(announced && announced->kind == PlayerMessages::Message::Kind::Playing,
             qPrintable(first[0]));
    const QString cover = announced->item.picturePath;
    QVERIFY2(QFileInfo(cover).isFile(), qPrintable(cover));
    // The cover is written under the test's folder, where preparePlayer points TMPDIR, so its
    // removal can be checked below.
    QVERIFY(cover.startsWith(dir.path()));
    // Fifty simulated seconds a second: three of them come by in a blink. (A reader slower than
    // that may miss some, so any later time will do.)
    const QStringList early = { elapsed("0:00"), elapsed("0:01"), elapsed("0:02") };
    const auto isLater = [&](const QString &message) {
        const auto parsed = PlayerMessages::parse(message);
        return parsed && parsed->kind == PlayerMessages::Message::Kind::Time
            && !early.contains(message);
    };
    const auto receivedLater = [&] {
        const QStringList messages = saver.receive(1);
        return std::any_of(messages.cbegin(), messages.cend(), isLater);
    };
    // Keeps reading until a time past 0:02 arrives, which shows the program's own clock is
    // running.
    QTRY_VERIFY_WITH_TIMEOUT(receivedLater(), ProcessTimeout);

    if (bySignal) {
        ::kill(pid_t(process.processId()), SIGTERM);
    } else {
        QVERIFY(saver.send(ItemOff));
        QVERIFY(saver.send(TimeOff));
    }
    // Either way of ending must lead to a normal exit with status 0.
    QVERIFY(process.waitForFinished(ProcessTimeout));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Both the socket and the cover must be gone, and standard error must be empty, however the
    // program ended.
    QVERIFY(!QFileInfo::exists(socket));
    QVERIFY(!QFileInfo::exists(cover));
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

void TestPlayer::programErrors_data()
{
    QTest::addColumn<QStringList>("args"); // %1 is the temporary folder
    // 2 marks a bad command line, 1 a playlist that cannot be used, and 3 a device already taken.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine"); // of standard error; %1 is the temporary folder
    const auto row = [](const char *tag, const QStringList &args, int code, const char *line) {
        QTest::newRow(tag) << args << code << QString::fromUtf8(line);
    };
    const QString speed = QStringLiteral("--speed");
    const QString denyAfter = QStringLiteral("--deny-after");
    const QString playlist = QStringLiteral("--playlist");
    const char *speedError = "velorin-player: --speed must be a number above 0 and at most 1000";
    row("speedZero", { speed, QStringLiteral("0") }, 2, speedError);
    row("speedTooHigh", { speed, QStringLiteral("1001") }, 2, speedError);
    row("speedText", { speed, QStringLiteral("fast") }, 2, speedError);
    row("denyAfterZero", { denyAfter, QStringLiteral("0") }, 2,
        "velorin-player: --deny-after must be a whole number from 1");
    row("unknownOption", { QStringLiteral("--loud") }, 2, "velorin-player: Unknown option 'loud'.");
    row("argument", { QStringLiteral("now") }, 2, "velorin-player: unexpected argument: now");
    row("badPlaylist", { playlist, QStringLiteral("%1/bad.json") }, 1,
        R"(velorin-player: %1/bad.json: item 1: "kind" must be "track" or "cd")");
    row("missingPlaylist", { playlist, QStringLiteral("%1/none.json") }, 1,
        "velorin-player: %1/none.json: cannot read: No such file or directory");
    // No arguments at all; the program only fails because the test already receives on cdj.
    row("busy", {}, 3, "velorin-player: cannot receive on cdj: Device busy");
}

// Each failure is one line on standard error and an exit status; nothing is left in the folder.
void TestPlayer::programErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QTemporaryDir dir;
    QFile bad(dir.filePath(QStringLiteral("bad.json")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"items": [{"title": "a"}]})");
    bad.close();
    // Someone else receives on cdj (only the busy case gets that far).
    SocketDeviceLink other(dir.path());
    QVERIFY(other.AttachDevice(Cdj, DeviceType::Receive).isOk());

    // %1 in the arguments becomes the temporary folder, as it does in the expected line.
    for (QString &arg : args)
        arg.replace(QLatin1String("%1"), dir.path());
    QProcess process;
    preparePlayer(&process, dir.path());
    process.start(playerProgram(), args);
    QVERIFY(process.waitForFinished(ProcessTimeout));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QList<QByteArray> lines = process.readAllStandardError().split('\n');
    QCOMPARE(QString::fromUtf8(lines.first()), firstLine.replace(QLatin1String("%1"), dir.path()));
    // Command-line errors also print a usage line after the error.
    if (exitCode == 2)
        QVERIFY(lines.at(1).startsWith("usage: velorin-player"));
    // Only the test's own files remain: bad.json and the other link's cdj and cdj.lock. System
    // entries are included so that leftover sockets are counted too.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             (QStringList { QStringLiteral("bad.json"), QStringLiteral("cdj"),
                            QStringLiteral("cdj.lock") }));
}

QTEST_MAIN(TestPlayer)
#include "tst_player.moc"
