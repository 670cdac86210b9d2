// SPDX-License-Identifier: MIT
// The MPRIS bridge's pure parts: track data read from the many shapes players send, the choice
// among players, the position clock on a clock of the test's own, what an art URL names, data:
// covers, the check that keeps only pictures, and the covers' folder.
#include "coverfolder.h"
#include "coverlookup.h"
#include "picturecontent.h"
#include "playerchoice.h"
#include "positionclock.h"
#include "trackitem.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using PlayerChoice::Candidate;
using PlayerChoice::Status;
using Candidates = std::vector<Candidate>;
// QTest columns can only hold types known to the meta-type system, so the vector of candidates and
// the saver's item are declared here before any row uses them.
Q_DECLARE_METATYPE(Candidates)
Q_DECLARE_METATYPE(PlayerMessages::Item)

namespace {

// A step on the position clock: at time t (ms), do something, then expect position (µs).
struct ClockStep
{
    // Read gives the clock a position reported by the player, Run and Stop start and halt it, Rate
    // changes its speed, and Look changes nothing and is only there so the expected position can
    // be checked at a given time.
    enum class Kind { Read, Run, Stop, Rate, Look } kind;
    // Milliseconds on the test's own clock, handed to PositionClock as the current time, so no
    // real time passes during the test.
    qint64 at;
    // For Read, the reported position in microseconds; for Rate, the playback rate; ignored by
    // Run, Stop and Look.
    double value;
    // Checked after the step has been applied, so a Read step with a value here shows the reading
    // itself.
    qint64 expected; // -1: don't look
};
using ClockSteps = std::vector<ClockStep>;

// Rows compare the chosen player by its full bus name, so every short name gets
// PlayerChoice::NamePrefix in front.
QString name(const char *shortName)
{
    return PlayerChoice::NamePrefix + QLatin1String(shortName);
}

// The owner stands for the bus's unique connection name, and two candidates with the same owner
// are one process; since defaults to 0, and from the rows a larger since wins among players of the
// same status.
Candidate candidate(const char *shortName, const char *owner, Status status, quint64 since = 0)
{
    return { name(shortName), QLatin1String(owner), status, since };
}

}

// Declared at global scope, after the anonymous namespace has closed, like the two declarations
// above.
Q_DECLARE_METATYPE(ClockSteps)

class TestMprisTables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each slot with a _data partner runs once per row that partner adds, reading its values with
    // QFETCH.
    void trackData_data();
    void trackData();
    void choice_data();
    void choice();
    void positionClock_data();
    void positionClock();
    void artUrlNames_data();
    void artUrlNames();
    void dataCovers_data();
    void dataCovers();
    void onlyPicturesPass_data();
    void onlyPicturesPass();
    void coverFolderIsPrivate_data();
    void coverFolderIsPrivate();
};

// Each row is metadata in one of the shapes players send, the item the saver should get from it,
// and the track id that should be read.
void TestMprisTables::trackData_data()
{
    QTest::addColumn<QVariantMap>("metadata");
    QTest::addColumn<PlayerMessages::Item>("item");
    QTest::addColumn<QString>("id");

    // The expected item leaves the picture path empty and its last field false; trackData checks
    // the picture path on its own against the path it passes in.
    const auto item
        = [](const char *album, const char *artist, const char *title, const char *total) {
              return PlayerMessages::Item { QString::fromUtf8(album),
                                            QString::fromUtf8(artist),
                                            QString::fromUtf8(title),
                                            QLatin1String(total),
                                            {},
                                            false };
          };
    // Sent as a D-Bus object path and expected back as the track id text.
    const QString path = QStringLiteral("/org/mpris/MediaPlayer2/Track/3");

    // 187,600,000 µs is 187.6 s, shown as 3:07, so parts of a second are dropped, not rounded; a
    // list of artists is joined with ", ".
    QTest::newRow("usual") << QVariantMap {
        { QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(path)) },
        { QStringLiteral("xesam:title"), QStringLiteral("Song") },
        { QStringLiteral("xesam:album"), QStringLiteral("Blue") },
        { QStringLiteral("xesam:artist"), QStringList { QStringLiteral("Ana"), QStringLiteral("Bö") } },
        { QStringLiteral("mpris:length"), qlonglong(187'600'000) },
    } << item("Blue", "Ana, Bö", "Song", "3:07") << path;
    // A track id sent as a plain string is taken too, and so is a length sent as an unsigned
    // number: 61,000,000 µs gives 1:01.
    QTest::newRow("artistString") << QVariantMap {
        { QStringLiteral("mpris:trackid"), QStringLiteral("/a/string") },
        { QStringLiteral("xesam:title"), QStringLiteral("Song") },
        { QStringLiteral("xesam:artist"), QStringLiteral("Ana") },
        { QStringLiteral("mpris:length"), qulonglong(61'000'000) },
    } << item("", "Ana", "Song", "1:01") << QStringLiteral("/a/string");
    // 3,723,900,000 µs is 3723.9 s, that is 1 h 2 min 3 s, so hours show up as a third field once
    // the length reaches an hour.
    QTest::newRow("lengthDouble") << QVariantMap {
        { QStringLiteral("xesam:title"), QStringLiteral("Song") },
        { QStringLiteral("mpris:length"), 3'723'900'000.0 },
    } << item("", "", "Song", "1:02:03") << QString();
    // The length is read through a QDBusVariant wrapper around a 32-bit int: 5,000,000 µs gives
    // 0:05.
    QTest::newRow("lengthInt32InVariant") << QVariantMap {
        { QStringLiteral("xesam:title"), QStringLiteral("Song") },
        { QStringLiteral("mpris:length"), QVariant::fromValue(QDBusVariant(int(5'000'000))) },
    } << item("", "", "Song", "0:05") << QString();
    // A zero length leaves the total time empty rather than showing 0:00.
    QTest::newRow("streamNoLength") << QVariantMap {
        { QStringLiteral("xesam:title"), QStringLiteral("Radio") },
        { QStringLiteral("mpris:length"), qlonglong(0) },
    } << item("", "", "Radio", "") << QString();
    // Values of the wrong type are dropped, not converted: a length given as text and a track id
    // given as an int both come out empty.
    QTest::newRow("lengthWrongType") << QVariantMap {
        { QStringLiteral("xesam:title"), QStringLiteral("Song") },
        { QStringLiteral("mpris:length"), QStringLiteral("187") },
        { QStringLiteral("mpris:trackid"), 7 },
    } << item("", "", "Song", "") << QString();
    // A title of blanks counts as none, so the file name from the URL is used with its percent
    // escapes undone: %20 becomes a space and %2C a comma.
    QTest::newRow("titleFromUrl") << QVariantMap {
        { QStringLiteral("xesam:url"), QStringLiteral("file:///music/My%20Song%2C%20live.flac") },
        { QStringLiteral("xesam:title"), QStringLiteral("  ") },
    } << item("", "", "My Song, live.flac", "") << QString();
    // An artist list holding only an empty string counts as no artist, so the album artist is
    // used.
    QTest::newRow("albumArtistFallback") << QVariantMap {
        { QStringLiteral("xesam:title"), QStringLiteral("Song") },
        { QStringLiteral("xesam:artist"), QStringList { QString() } },
        { QStringLiteral("xesam:albumArtist"), QStringList { QStringLiteral("Band") } },
    } << item("", "Band", "Song", "") << QString();
    // The saver's messages split fields at a quote, comma, quote, so a comma after a quote gets a
    // space after it and a line break becomes a space.
    QTest::newRow("textsRewritten") << QVariantMap {
        { QStringLiteral("xesam:title"), QStringLiteral("a\",\"b\nc") },
        { QStringLiteral("xesam:album"), QStringLiteral("Blue\",") },
    } << item("Blue\", ", "", "a\", \"b c", "") << QString();
    // An empty map still gives an item the saver can be sent, with every field empty.
    QTest::newRow("empty") << QVariantMap() << item("", "", "", "") << QString();
}

// Runs both stages: fromMetadata reads the player's map into a Track, then fromTrack turns it into
// the saver's item with the given cover path.
void TestMprisTables::trackData()
{
    QFETCH(QVariantMap, metadata);
    QFETCH(PlayerMessages::Item, item);
    QFETCH(QString, id);
    const Track track = TrackData::fromMetadata(metadata);
    QCOMPARE(track.id, id);
    const PlayerMessages::Item made = TrackItem::fromTrack(track, QStringLiteral("/covers/c"));
    QCOMPARE(made.album, item.album);
    QCOMPARE(made.artist, item.artist);
    QCOMPARE(made.title, item.title);
    QCOMPARE(made.totalTime, item.totalTime);
    QCOMPARE(made.picturePath, QStringLiteral("/covers/c"));
    // Every row, including the one with rewritten texts, must end as an item that can be written
    // to the saver.
    QVERIFY(PlayerMessages::isWritable(made));
}

// players and ignored are comma-separated lists, as given on the command line, read by parseList;
// chosen is a full bus name, or empty when no player is picked.
void TestMprisTables::choice_data()
{
    QTest::addColumn<Candidates>("candidates");
    QTest::addColumn<QString>("players");
    QTest::addColumn<QString>("ignored");
    QTest::addColumn<QString>("chosen");

    // Playing ranks above Paused and Paused above Stopped; since breaks ties within a status.
    const Candidate vlcPaused = candidate("vlc", ":1.1", Status::Paused, 5);
    const Candidate mpvPlaying = candidate("mpv", ":1.2", Status::Playing, 3);
    const Candidate spotifyPlaying = candidate("spotify", ":1.3", Status::Playing, 7);
    const Candidate cmusStopped = candidate("cmus", ":1.4", Status::Stopped);
    // The same player under a name with an instance suffix after a dot.
    const Candidate vlcInstance = candidate("vlc.instance42", ":1.5", Status::Playing, 9);
    const Candidates all = { vlcPaused, mpvPlaying, spotifyPlaying, cmusStopped };

    // With no players on the bus, the choice is empty.
    QTest::newRow("none") << Candidates {} << ""
                          << ""
                          << "";
    QTest::newRow("playingBeforePaused") << Candidates { vlcPaused, mpvPlaying } << ""
                                         << "" << name("mpv");
    QTest::newRow("pausedBeforeStopped") << Candidates { cmusStopped, vlcPaused } << ""
                                         << "" << name("vlc");
    QTest::newRow("stoppedStillChosen") << Candidates { cmusStopped } << ""
                                        << "" << name("cmus");
    // spotify and mpv are both playing; spotify's since of 7 beats mpv's 3.
    QTest::newRow("lastStartedWins") << all << ""
                                     << "" << name("spotify");
    // Order in the list beats status: paused vlc is chosen over the playing players because it is
    // named first.
    QTest::newRow("listFirst") << all << "vlc,mpv"
                               << "" << name("vlc");
    QTest::newRow("listSkipsAbsent") << all << "rhythmbox,mpv"
                                     << "" << name("mpv");
    // A list naming only players that are absent picks nothing, even with others present.
    QTest::newRow("listOnly") << all << "rhythmbox"
                              << ""
                              << "";
    // A name before %any still comes first: stopped cmus beats the playing players %any would
    // bring in.
    QTest::newRow("anyInList") << all << "cmus,%any"
                               << "" << name("cmus");
    // %any first takes the usual order among players not ignored: spotify is ignored, which leaves
    // playing mpv.
    QTest::newRow("anyBeforeName") << all << "%any,cmus"
                                   << "spotify" << name("mpv");
    // The space after the comma is dropped when the list is read; with spotify and mpv ignored,
    // paused vlc beats stopped cmus.
    QTest::newRow("ignored") << all << ""
                             << "spotify, mpv" << name("vlc");
    // A listed name matches the same name with an instance suffix, and the list puts it ahead of
    // mpv.
    QTest::newRow("instanceMatchesName") << Candidates { mpvPlaying, vlcInstance } << "vlc"
                                         << "" << name("vlc.instance42");
    // A name that only begins with a listed name is no match.
    QTest::newRow("prefixIsNoName")
        << Candidates { candidate("vlcx", ":1.6", Status::Playing) } << "vlc"
        << ""
        << "";
    // One process, two names: one player, named by the shorter.
    QTest::newRow("twoNamesOneOwner")
        << Candidates { candidate("mpv.instance77", ":1.2", Status::Playing, 3), mpvPlaying,
                        candidate("vlc", ":1.1", Status::Playing, 2) }
        << ""
        << "" << name("mpv");
}

// Both lists go into one Preference, and choose returns the full name of the pick.
void TestMprisTables::choice()
{
    QFETCH(Candidates, candidates);
    QFETCH(QString, players);
    QFETCH(QString, ignored);
    QFETCH(QString, chosen);
    const PlayerChoice::Preference preference { PlayerChoice::parseList(players),
                                                PlayerChoice::parseList(ignored) };
    QCOMPARE(PlayerChoice::choose(candidates, preference), chosen);
}

// Times are in milliseconds and positions in microseconds.
void TestMprisTables::positionClock_data()
{
    using K = ClockStep::Kind;
    QTest::addColumn<ClockSteps>("steps");
    QTest::addColumn<qint64>("length"); // -1: none

    // A clock that never runs keeps its reading: 5 s still reads 5 s three seconds later.
    QTest::newRow("stoppedHolds") << ClockSteps { { K::Read, 0, 5e6, 5'000'000 },
                                                  { K::Look, 3000, 0, 5'000'000 } }
                                  << qint64(-1);
    // Running since 0, then read at 5 s at 1000 ms: at 2500 ms it has gone 1.5 s past the reading,
    // which gives 6.5 s.
    QTest::newRow("playingRuns") << ClockSteps {
        { K::Run, 0, 0, -1 }, { K::Read, 1000, 5e6, 5'000'000 }, { K::Look, 2500, 0, 6'500'000 }
    } << qint64(-1);
    // Runs 2 s, stays at 2 s while stopped until 10000 ms, then adds 500 ms once it runs again,
    // which gives 2.5 s.
    QTest::newRow("pauseFreezes") << ClockSteps { { K::Run, 0, 0, 0 },
                                                  { K::Stop, 2000, 0, 2'000'000 },
                                                  { K::Look, 9000, 0, 2'000'000 },
                                                  { K::Run, 10000, 0, 2'000'000 },
                                                  { K::Look, 10500, 0, 2'500'000 } }
                                  << qint64(-1);
    // 1 s at rate 2 gives 2 s; 2 s at rate 0.5 adds 1 s, which gives 3 s; after a NaN rate one
    // second adds one second, which gives 4 s.
    QTest::newRow("rate") << ClockSteps {
        { K::Rate, 0, 2.0, -1 },         { K::Run, 0, 0, 0 },
        { K::Look, 1000, 0, 2'000'000 }, { K::Rate, 1000, 0.5, 2'000'000 },
        { K::Look, 3000, 0, 3'000'000 }, { K::Rate, 3000, std::nan(""), 3'000'000 },
        { K::Look, 4000, 0, 4'000'000 }
    } << qint64(-1);
    // With a 4 s length the clock stops there, even after running a full minute.
    QTest::newRow("neverPastLength")
        << ClockSteps { { K::Run, 0, 0, 0 }, { K::Look, 60000, 0, 4'000'000 } }
        << qint64(4'000'000);
    // A reading below the running estimate still replaces it: 5 s estimated, 1 s read, then 200 ms
    // later it is 1.2 s.
    QTest::newRow("seekBack") << ClockSteps {
        { K::Run, 0, 0, 0 }, { K::Read, 5000, 1e6, 1'000'000 }, { K::Look, 5200, 0, 1'200'000 }
    } << qint64(-1);
    // Asked for a time before its latest reading, the clock gives the reading, 1 s, and never goes
    // back before it.
    QTest::newRow("clockBehindReading") << ClockSteps {
        { K::Run, 0, 0, 0 }, { K::Read, 5000, 1e6, -1 }, { K::Look, 4000, 0, 1'000'000 }
    } << qint64(-1);
}

// Replays the steps on a fresh clock, giving each step's time as now, and checks the position
// after each step that expects one.
void TestMprisTables::positionClock()
{
    QFETCH(ClockSteps, steps);
    QFETCH(qint64, length);
    PositionClock clock;
    // A length of -1 in the row leaves the clock with no length at all.
    if (length >= 0)
        clock.setLength(length);
    for (const ClockStep &step : steps) {
        switch (step.kind) {
        case ClockStep::Kind::Read:
            // The double from the row becomes whole microseconds.
            clock.setReading(qint64(step.value), step.at);
            break;
        case ClockStep::Kind::Run:
            clock.setRunning(true, step.at);
            break;
        case ClockStep::Kind::Stop:
            clock.setRunning(false, step.at);
            break;
        case ClockStep::Kind::Rate:
            clock.setRate(step.value, step.at);
            break;
        case ClockStep::Kind::Look:
            break;
        }
        if (step.expected >= 0)
            QCOMPARE(clock.position(step.at), step.expected);
    }
}

// The source kind is kept as an int because the column has no enum type, and the path is filled in
// only for local files.
void TestMprisTables::artUrlNames_data()
{
    using Kind = CoverLookup::ArtSource::Kind;
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");

    // The path comes back with its percent escapes undone.
    QTest::newRow("file") << "file:///m/cover%20art.jpg" << int(Kind::File) << "/m/cover art.jpg";
    // The scheme is matched without regard to case.
    QTest::newRow("fileUpper") << "FILE:///m/a.png" << int(Kind::File) << "/m/a.png";
    // A relative path would name a file in whatever folder the bridge runs in.
    QTest::newRow("fileRelative") << "file:cover.jpg" << int(Kind::None) << "";
    QTest::newRow("fileParent") << "file:../m/a.png" << int(Kind::None) << "";
    // A file URL with a host names no local file, so it is refused.
    QTest::newRow("fileRemote") << "file://otherhost/etc/passwd" << int(Kind::None) << "";
    // A data URL is recognised here with no path; its bytes are decoded by decodeData, which
    // dataCovers tests.
    QTest::newRow("data") << "data:,x" << int(Kind::Data) << "";
    QTest::newRow("https") << "https://example.org/a.jpg" << int(Kind::Network) << "";
    // A web URL needs a host; with none it is refused, like a scheme other than http or https.
    QTest::newRow("httpNoHost") << "http:///a.jpg" << int(Kind::None) << "";
    QTest::newRow("ftp") << "ftp://example.org/a.jpg" << int(Kind::None) << "";
}

void TestMprisTables::artUrlNames()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QString, path);
    const CoverLookup::ArtSource source = CoverLookup::resolve(url);
    QCOMPARE(int(source.kind), kind);
    QCOMPARE(source.path, path);
}

// Each row is a data URL and the bytes it should decode to, under a limit of 64 bytes.
void TestMprisTables::dataCovers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("bytes"); // empty: none
    QTest::newRow("base64") << "data:image/png;base64,iVBORw0KGgo="
                            << QByteArray("\x89PNG\r\n\x1a\n");
    // Percent escapes are undone before the base64 step, so this gives the same bytes as the row
    // above.
    QTest::newRow("base64Percent")
        << "data:image/png;base64,iVBORw0K%47go=" << QByteArray("\x89PNG\r\n\x1a\n");
    // Without base64 the payload is percent-decoded; the length of 7 keeps the NUL byte that %00
    // gives.
    QTest::newRow("percent") << "data:,GIF89a%00" << QByteArray("GIF89a\0", 7);
    // Characters outside base64 give nothing rather than part of the bytes.
    QTest::newRow("badBase64") << "data:image/png;base64,*?" << QByteArray();
    QTest::newRow("noComma") << "data:image/png;base64" << QByteArray();
    QTest::newRow("empty") << "data:image/png;base64," << QByteArray();
    // 65 bytes of payload, one over the limit, give nothing.
    QTest::newRow("tooLarge") << QStringLiteral("data:,") + QString(65, QLatin1Char('x'))
                              << QByteArray();
}

void TestMprisTables::dataCovers()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, bytes);
    // 64 is the largest payload accepted in bytes; an absent result is compared as an empty array.
    const auto decoded = CoverLookup::decodeData(url, 64);
    QCOMPARE(decoded.value_or(QByteArray()), bytes);
}

void TestMprisTables::onlyPicturesPass_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("isPicture");

    // Big-endian, the way PNG stores its lengths and sizes.
    const auto be32 = [](quint32 value) {
        const char bytes[]
            = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
        return QByteArray(bytes, 4);
    };
    // A PNG signature, an IHDR chunk of length 13 with the given width and height, then bit depth
    // 8, colour type 6 and three zero bytes.
    const auto png = [&](quint32 width, quint32 height) {
        return QByteArray("\x89PNG\r\n\x1a\n") + be32(13) + "IHDR" + be32(width) + be32(height)
            + QByteArray("\x08\x06\0\0\0", 5);
    };
    // A JFIF segment, then a baseline frame header of 8-bit samples, height then width.
    const auto jpeg = [](quint8 height, quint8 width) {
        // Each size is two bytes with a zero high byte, so only sizes up to 255 can be built here.
        return QByteArray("\xFF\xD8\xFF\xE0\0\x04..\xFF\xC0\0\x0B\x08\0", 14) + char(height)
            + QByteArray(1, '\0') + char(width) + QByteArray("\x01\x01\x11\0", 4);
    };
    // A 600 by 600 header with no pixel data still counts, so only the header is judged.
    QTest::newRow("png") << png(600, 600) << true;
    QTest::newRow("jpeg") << jpeg(32, 48) << true;
    QTest::newRow("gif") << QByteArray("GIF89a\x10\0\x10\0\0\0\0;", 14) << true;
    QTest::newRow("webp") << QByteArray("RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2F\x0F\xC0\x03\0", 25)
                          << true;
    // A prolog and a comment may come before the svg root element.
    QTest::newRow("svg") << QByteArray("<?xml version=\"1.0\"?>\n<!-- drawn -->\n"
                                       "<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                         << true;
    // A signature alone, or a header whose sizes no decoder takes, is no picture.
    QTest::newRow("pngSignature") << QByteArray("\x89PNG\r\n\x1a\n-cover-") << false;
    // A width of 0 is refused, as is a size too large for the saver's decoder.
    QTest::newRow("pngNoSize") << png(0, 600) << false;
    QTest::newRow("pngHuge") << png(100000, 100000) << false;
    QTest::newRow("jpegSignature") << QByteArray("\xFF\xD8\xFF\xE0") << false;
    QTest::newRow("jpegNoFrame") << QByteArray("\xFF\xD8\xFF\xDA\0\x08", 6) << false;
    QTest::newRow("gifSignature") << QByteArray("GIF89a") << false;
    // A WebP header with a chunk tag but no frame after it is refused.
    QTest::newRow("webpSignature") << QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) << false;
    // An svg element that is not the root is refused.
    QTest::newRow("svgNotRoot") << QByteArray("<html><svg/></html>") << false;
    QTest::newRow("xmlBroken") << QByteArray("<?xml version=\"1.0\"?><") << false;
    // Plain text, such as a system file named as a cover, is refused.
    QTest::newRow("passwd") << QByteArray("root:x:0:0:root:/root:/bin/bash\n") << false;
    QTest::newRow("pngCut") << QByteArray("\x89PNG") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

// The bridge keeps only what the saver's decoder takes, by content, whatever the file is called.
void TestMprisTables::onlyPicturesPass()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, isPicture);
    // Only the bytes are judged; no name or extension is passed in.
    QCOMPARE(PictureContent::isPicture(bytes), isPicture);
}

// there names what is placed at the cover folder's path before it is opened.
void TestMprisTables::coverFolderIsPrivate_data()
{
    QTest::addColumn<QString>("there"); // what is at the folder's path first
    QTest::addColumn<QString>("problem"); // empty: opened, and then mode 0700
    QTest::newRow("nothing") << ""
                             << "";
    // A folder of ours with mode 0755 is taken and tightened to 0700.
    QTest::newRow("oursLoose") << "folder:0755"
                               << "";
    // Giving a folder away needs root, so this row is skipped otherwise.
    QTest::newRow("foreign") << "foreign"
                             << "belongs to another user";
    // A link is refused even though it points at a folder of ours.
    QTest::newRow("link") << "link"
                          << "is not a folder";
    QTest::newRow("file") << "file"
                          << "is not a folder";
}

// The bridge's folder of covers sits in the private runtime folder, and is taken only when it is
// a folder of ours: another user's, or a link to one, would let them swap the saver's pictures.
void TestMprisTables::coverFolderIsPrivate()
{
    QFETCH(QString, there);
    QFETCH(QString, problem);
    // Made owner-only so that defaultDirectory takes it as the private runtime folder.
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // XDG_RUNTIME_DIR is set only around defaultDirectory and put back straight after, so the rest
    // of the test process keeps its own runtime folder.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString path = CoverFolder::defaultDirectory(QStringLiteral("velorin-mpris"));
    qputenv("XDG_RUNTIME_DIR", previous);
    QCOMPARE(path, runtime.filePath(QStringLiteral("velorin-mpris")));

    const QByteArray name = QFile::encodeName(path);
    if (there == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder away");
        // A folder with owner-only mode, then given to another user and group ID, which only root
        // may do.
        QVERIFY(::mkdir(name.constData(), 0700) == 0
                && ::chown(name.constData(), 65534, 65534) == 0);
    } else if (there == QLatin1String("folder:0755")) {
        QVERIFY(::mkdir(name.constData(), 0755) == 0);
    } else if (there == QLatin1String("link")) {
        // The temporary folder is removed as this block ends, so the link is left pointing at
        // nothing when the cover folder is opened.
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), path));
    } else if (there == QLatin1String("file")) {
        // An empty file, closed at the end of the block, sits where the folder should be.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    CoverFolder folder(path);
    // open returns an empty text on success and a text that says why otherwise.
    const QString error = folder.open();
    QVERIFY2(problem.isEmpty() ? error.isEmpty() : error.contains(problem), qPrintable(error));
    if (problem.isEmpty()) {
        struct stat info = {};
        // lstat reads the path itself, not what a link names, and masking with 07777 leaves only
        // the permission bits to compare with 0700.
        QCOMPARE(::lstat(name.constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0700u);
    }
}

// No application object is made: every part tested here is called directly, without an event loop.
QTEST_APPLESS_MAIN(TestMprisTables)
#include "tst_mpristables.moc"
