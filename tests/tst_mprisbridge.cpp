// SPDX-License-Identifier: MIT
// The MPRIS bridge against fake players on a private bus: the datagrams the saver gets on
// "cdjr", and the calls the players get. The bridge runs in this process on a bus connection of
// its own; each fake player has another; covers come from files, data: URLs and a local server.
#include "coverserver.h"
#include "coverstore.h"
#include "fakempris.h"
#include "mprissource.h"
#include "playerendpoint.h"
#include "requesttext.h"
#include "sandbox.h"
#include "saverend.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using EchoPolicy = MprisSource::EchoPolicy;
Q_DECLARE_METATYPE(EchoPolicy)
using PlaybackState = PlayerMessages::PlaybackState;
Q_DECLARE_METATYPE(PlaybackState)

namespace {

const QString Fake = QStringLiteral("org.mpris.MediaPlayer2.fake");
const QString ItemOn = requestText(PlayerMessages::Request::Kind::NotifyItem, true);
const QString TimeOn = requestText(PlayerMessages::Request::Kind::NotifyTimecode, true);
const QString Echo = PlayerMessages::EchoRequest;
const QString EchoReply = PlayerMessages::echoReply();
// A PNG's header with its size is all the covers need to be: the bridge passes bytes on, it never
// decodes.
const QByteArray
    CoverBytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0-cover-", 36);
constexpr qint64 CoverLimit = 64 * 1024;

QVariantMap track(const QString &id, const QString &title, const QString &artUrl = {})
{
    QVariantMap metadata {
        { QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(id)) },
        { QStringLiteral("xesam:title"), title },
        { QStringLiteral("xesam:album"), QStringLiteral("Blue") },
        { QStringLiteral("xesam:artist"), QStringList { QStringLiteral("Ana") } },
        { QStringLiteral("mpris:length"), qlonglong(125'000'000) }
    };
    if (!artUrl.isEmpty())
        metadata.insert(QStringLiteral("mpris:artUrl"), artUrl);
    return metadata;
}

QString fileUrl(const QString &path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

// Writes bytes to a new file at path; whether all of them went.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A short music file: FLAC and Ogg Vorbis made by sox, MP3 as bare MPEG frames (which is all a
// tag reader needs); the picture embedded with TagLib, as a tagger would, unless it is empty.
bool writeMusic(const QString &path, const QString &format, const QByteArray &picture)
{
    if (format == QLatin1String("mp3")) {
        // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes a frame.
        QByteArray frame(417, '\0');
        frame.replace(0, 4, QByteArray("\xFF\xFB\x90\x00", 4));
        if (!writeFile(path, frame.repeated(8)))
            return false;
    } else if (QProcess::execute(
                   QStringLiteral("sox"),
                   { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                     QStringLiteral("-c"), QStringLiteral("1"), path, QStringLiteral("synth"),
                     QStringLiteral("0.1"), QStringLiteral("sine"), QStringLiteral("440") })
               != 0) {
        return false;
    }
    if (picture.isEmpty())
        return true;
    const QByteArray name = QFile::encodeName(path);
    const TagLib::ByteVector data(picture.constData(), uint(picture.size()));
    const auto flacPicture = [&] {
        auto *block = new TagLib::FLAC::Picture;
        block->setType(TagLib::FLAC::Picture::FrontCover);
        block->setMimeType("image/png");
        block->setData(data);
        return block;
    };
    if (format == QLatin1String("flac")) {
        TagLib::FLAC::File file(name.constData());
        file.addPicture(flacPicture());
        return file.save();
    }
    if (format == QLatin1String("ogg")) {
        TagLib::Ogg::Vorbis::File file(name.constData());
        file.tag()->addPicture(flacPicture());
        return file.save();
    }
    TagLib::MPEG::File file(name.constData());
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType("image/png");
    frame->setPicture(data);
    file.ID3v2Tag(true)->addFrame(frame);
    return file.save();
}

// The picture path of a "playing" message.
QString pictureOf(const QString &message)
{
    return message.section(QStringLiteral("\",\""), 4, 4);
}

// The next message, or when it is a "playing" without its cover, the one that follows it with
// the cover: an item waits for its cover only a moment, and a helper just started (all the more
// in a sanitizer build) may take longer.
QString nextCovered(SaverEnd &saver)
{
    const QString message = saver.next();
    if (!pictureOf(message).isEmpty())
        return message;
    const QString again = saver.next(3000);
    return again == QLatin1String("<none>") ? message : again;
}

QString playing(const QString &title, const QString &picture = {},
                const QString &artist = QStringLiteral("Ana"),
                const QString &album = QStringLiteral("Blue"),
                const QString &total = QStringLiteral("2:05"))
{
    return PlayerMessages::playingMessage({ album, artist, title, total, picture, false });
}

// A bus connection's name, new at each call.
QString connectionName()
{
    static int connections = 0;
    return QStringLiteral("fake%1").arg(++connections);
}

// The bridge in this process over devices in a temporary directory, the saver's end, and a fake
// player on the private bus for the bridge to follow. A case sets the player up, then starts the
// bridge, which finds the player as it finds one that was there before it.
class Bridge
{
public:
    // The player takes the bus names playerNames; with none it is a bare connection, no player.
    // helper: the music helper, velorin-music unless given.
    explicit Bridge(const QString &address, MprisSource::Options options = {},
                    bool allowsNetwork = true, const QStringList &playerNames = { Fake },
                    const QString &helper = {})
        : player(address, connectionName(), playerNames)
        , m_playerName(playerNames.value(0))
        , m_bus(QDBusConnection::connectToBus(address, QStringLiteral("bridge")))
        , m_link(m_dir.path())
        , saver(m_dir.path())
    {
        CoverStore::Options coverOptions;
        coverOptions.directory = coverDirectory();
        coverOptions.allowsNetwork = allowsNetwork;
        coverOptions.maxBytes = CoverLimit;
        coverOptions.timeoutMilliseconds = 1000;
        coverOptions.helper
            = helper.isEmpty() ? Sandbox::binDir() + QStringLiteral("/velorin-music") : helper;
        // Longer than any case: a stand-in that hangs stays hung.
        coverOptions.helperTimeoutMilliseconds = 60000;
        covers = std::make_unique<CoverStore>(coverOptions);
        options.callTimeoutMilliseconds = 500;
        source = std::make_unique<MprisSource>(m_bus, covers.get(), options);
        PlayerEndpoint::Options endpointOptions;
        endpointOptions.adoptsSaverOnEcho = true;
        endpoint = std::make_unique<PlayerEndpoint>(&m_link, source.get(), endpointOptions);
        m_isReady = endpoint->start().isOk() && covers->open().isEmpty();
    }

    ~Bridge()
    {
        endpoint.reset();
        source.reset();
        covers.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("bridge"));
    }

    // Starts looking for players; true once the bridge is ready and, when the player has a name,
    // has chosen it.
    bool start()
    {
        source->start();
        return m_isReady && m_bus.isConnected() && saver.isReady()
            && (m_playerName.isEmpty() || waitForChosen(m_playerName));
    }

    QString coverDirectory() const { return m_dir.filePath(QStringLiteral("covers")); }
    bool waitForChosen(const QString &busName)
    {
        return QTest::qWaitFor([&] { return source->chosen() == busName; }, 5000);
    }

    FakeMpris player;
    std::unique_ptr<CoverStore> covers;
    std::unique_ptr<MprisSource> source;
    std::unique_ptr<PlayerEndpoint> endpoint;

private:
    QString m_playerName;
    QTemporaryDir m_dir;
    QDBusConnection m_bus;
    SocketDeviceLink m_link;
    bool m_isReady = false;

public:
    SaverEnd saver;
};

}

class TestMprisBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tellsWhatPlays();
    void settlesTrackChanges();
    void fileNameWaitsForTags_data();
    void fileNameWaitsForTags();
    void nextItemFromTrackList_data();
    void nextItemFromTrackList();
    void followsTrackListChanges();
    void keysCallThePlayer_data();
    void keysCallThePlayer();
    void echoPolicy_data();
    void echoPolicy();
    void adoptsASaverAtItsFirstEcho();
    void followsPlayersComingAndGoing();
    void slowPlayerStallsNothing();
    void timeFollowsSeeksAndPauses();
    void lostPlayerFallsSilent();
    void briefStopIsNoStop();
    void coversFromAnywhere_data();
    void coversFromAnywhere();
    void coverOfTheTrack_data();
    void coverOfTheTrack();
    void coverAddedLater();
    void cmusFileFromCmusRemote_data();
    void cmusFileFromCmusRemote();
    void slowLookupHoldsNoItem_data();
    void slowLookupHoldsNoItem();
    void stopClearingMetadataKeepsTheItem_data();
    void stopClearingMetadataKeepsTheItem();
    void tellsThePlaybackState_data();
    void tellsThePlaybackState();
    void readsWhatIsOnlyInvalidated();

private:
    Sandbox m_sandbox { Sandbox::Identity::Caller };
};

void TestMprisBridge::initTestCase()
{
    if (const QString why = m_sandbox.setUp(); !why.isEmpty())
        QFAIL(qPrintable(why));
    QVERIFY2(m_sandbox.startBus(), qPrintable(m_sandbox.error()));
}

// Track data of awkward types and texts reach the saver well formed; the cover is a copy the
// bridge owns.
void TestMprisBridge::tellsWhatPlays()
{
    QTemporaryDir music;
    const QString coverPath = music.filePath(QStringLiteral("my cover%.jpg"));
    QVERIFY(writeFile(coverPath, CoverBytes));
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.play({ { QStringLiteral("mpris:trackid"), QStringLiteral("7") },
                         { QStringLiteral("xesam:title"), QStringLiteral("Say \",\" twice\n") },
                         { QStringLiteral("xesam:artist"), QStringLiteral("Ana & Bö") },
                         { QStringLiteral("mpris:length"), 61'500'000.0 },
                         { QStringLiteral("mpris:artUrl"), fileUrl(coverPath) } });
    QVERIFY(bridge.start());

    QVERIFY(bridge.saver.send(ItemOn));
    const QString message = nextCovered(bridge.saver);
    const QString picture = message.section(QStringLiteral("\",\""), 4, 4);
    QCOMPARE(message,
             playing(QStringLiteral("Say \", \" twice "), picture, QStringLiteral("Ana & Bö"),
                     QString(), QStringLiteral("1:01")));
    QCOMPARE(QFileInfo(picture).path(), bridge.coverDirectory());
    struct stat folder = {};
    QCOMPARE(::stat(QFile::encodeName(bridge.coverDirectory()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, 0700u);
    QFile copy(picture);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), CoverBytes);
    QVERIFY(bridge.player.calls.isEmpty());

    // No TrackList: position 0, which leaves the "Next:" line empty.
    QVERIFY(bridge.saver.send(PlayerMessages::PointerRequest));
    QCOMPARE(bridge.saver.next(), PlayerMessages::pointerMessage(0));
}

// mpv names a track by its file first and tags it a moment later: the saver hears once.
void TestMprisBridge::settlesTrackChanges()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.start());
    QVERIFY(bridge.saver.send(ItemOn));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));

    bridge.player.set({ { QStringLiteral("Metadata"),
                          QVariantMap { { QStringLiteral("xesam:url"),
                                          QStringLiteral("file:///m/two.flac") } } } });
    bridge.player.set(
        { { QStringLiteral("Metadata"), track(QStringLiteral("/t/2"), QStringLiteral("Two")) } });
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("Two")));
    // Nothing else comes for well over the settling time, nor for a change the saver can't show.
    QCOMPARE(bridge.saver.next(600), QStringLiteral("<none>"));
    QVariantMap rated = track(QStringLiteral("/t/2"), QStringLiteral("Two"));
    rated.insert(QStringLiteral("xesam:userRating"), 0.8);
    bridge.player.set({ { QStringLiteral("Metadata"), rated } });
    QCOMPARE(bridge.saver.next(600), QStringLiteral("<none>"));
}

void TestMprisBridge::fileNameWaitsForTags_data()
{
    QTest::addColumn<int>("tagsAfter"); // ms after the change; -1: never
    QTest::addColumn<QString>("title"); // of the one item the saver gets
    QTest::newRow("tagsSoon") << 60 << "Two";
    // A file whose title really is its name shows as it is.
    QTest::newRow("noTags") << -1 << "two.flac";
}

// mpv names a new track by its file name as its title, its tags following: the saver gets the
// tagged item alone, never the file name over empty fields, unless no tags come in time.
void TestMprisBridge::fileNameWaitsForTags()
{
    QFETCH(int, tagsAfter);
    QFETCH(QString, title);
    MprisSource::Options options;
    options.settleMilliseconds = 300;
    Bridge bridge(m_sandbox.busAddress(), options);
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.start());
    QVERIFY(bridge.saver.send(ItemOn));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));

    const QVariantMap provisional {
        { QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath("/t/2")) },
        { QStringLiteral("xesam:title"), QStringLiteral("two.flac") },
        { QStringLiteral("xesam:url"), QStringLiteral("file:///m/two.flac") }
    };
    QVariantMap tagged = track(QStringLiteral("/t/2"), QStringLiteral("Two"));
    tagged.insert(QStringLiteral("xesam:url"), QStringLiteral("file:///m/two.flac"));
    bridge.player.set({ { QStringLiteral("Metadata"), provisional } });
    if (tagsAfter >= 0)
        QTimer::singleShot(tagsAfter, &bridge.player, [&] {
            bridge.player.set({ { QStringLiteral("Metadata"), tagged } });
        });
    const QString message = bridge.saver.next();
    QCOMPARE(message.section(QStringLiteral("\",\""), 2, 2), title);
    QCOMPARE(bridge.saver.settle(), QStringList());
}

void TestMprisBridge::nextItemFromTrackList_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("loop");
    QTest::addColumn<qint32>("pointer");
    QTest::addColumn<QString>("item");

    const auto itemReply = [](int number, const char *title) {
        return PlayerMessages::itemMessage(number,
                                           { QStringLiteral("Blue"),
                                             QStringLiteral("Ana"),
                                             QLatin1String(title),
                                             QStringLiteral("2:05"),
                                             {},
                                             false });
    };
    QTest::newRow("first") << "/t/1"
                           << "None" << 1 << itemReply(2, "Two");
    QTest::newRow("lastNoLoop") << "/t/3"
                                << "None" << 3 << "<none>";
    QTest::newRow("lastLoopTrack") << "/t/3"
                                   << "Track" << 3 << "<none>";
    QTest::newRow("lastLoopPlaylist") << "/t/3"
                                      << "Playlist" << 3 << itemReply(4, "One");
    QTest::newRow("notListed") << "/t/9"
                               << "None" << 0 << "<none>";
}

void TestMprisBridge::nextItemFromTrackList()
{
    QFETCH(QString, current);
    QFETCH(QString, loop);
    QFETCH(qint32, pointer);
    QFETCH(QString, item);

    Bridge bridge(m_sandbox.busAddress());
    bridge.player.setTracks({ track(QStringLiteral("/t/1"), QStringLiteral("One")),
                              track(QStringLiteral("/t/2"), QStringLiteral("Two")),
                              track(QStringLiteral("/t/3"), QStringLiteral("Three")) });
    bridge.player.set(
        { { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") },
          { QStringLiteral("LoopStatus"), loop },
          { QStringLiteral("Metadata"), track(QStringLiteral("/t/2"), QStringLiteral("Two")) } });
    QVERIFY(bridge.start());
    const auto pointerNow = [&] {
        bridge.saver.send(PlayerMessages::PointerRequest);
        return bridge.saver.next();
    };
    // The list is read after the player appeared. A pointer of 0 reads the same before the list
    // is in and after it, so the list is known by a listed track first; then the row's track.
    QTRY_COMPARE_WITH_TIMEOUT(pointerNow(), PlayerMessages::pointerMessage(2), 5000);
    bridge.player.set({ { QStringLiteral("Metadata"), track(current, QStringLiteral("Now")) } });
    QTRY_COMPARE_WITH_TIMEOUT(pointerNow(), PlayerMessages::pointerMessage(pointer), 5000);
    // A saver reads no position in a pointer of 0 and asks for no next item.
    QString answer = QStringLiteral("<none>");
    if (pointer > 0) {
        QVERIFY(bridge.saver.send(PlayerMessages::itemRequest(pointer + 1)));
        QVERIFY(bridge.saver.send(PlayerMessages::PointerRequest));
        answer = bridge.saver.next();
        if (answer.startsWith(
                PlayerMessages::format(PlayerMessages::Message::Kind::Pointer).prefix))
            answer = QStringLiteral("<none>");
    }
    QCOMPARE(answer, item);
}

// The list changes while the bridge runs: it reads it again.
void TestMprisBridge::followsTrackListChanges()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.setTracks({ track(QStringLiteral("/t/1"), QStringLiteral("One")),
                              track(QStringLiteral("/t/2"), QStringLiteral("Two")) });
    bridge.player.play(track(QStringLiteral("/t/2"), QStringLiteral("Two")));
    QVERIFY(bridge.start());
    const auto pointer = [&] {
        bridge.saver.send(PlayerMessages::PointerRequest);
        return bridge.saver.next();
    };
    QTRY_COMPARE_WITH_TIMEOUT(pointer(), PlayerMessages::pointerMessage(2), 5000);

    bridge.player.setTracks({ track(QStringLiteral("/t/0"), QStringLiteral("Zero")),
                              track(QStringLiteral("/t/1"), QStringLiteral("One")),
                              track(QStringLiteral("/t/2"), QStringLiteral("Two")) });
    QTRY_COMPARE_WITH_TIMEOUT(pointer(), PlayerMessages::pointerMessage(3), 5000);
}

void TestMprisBridge::keysCallThePlayer_data()
{
    QTest::addColumn<QString>("busName");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("refused"); // a capability the player denies
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("calls"); // in order, separated by ";"

    using Kind = PlayerMessages::Request::Kind;
    const auto row = [](const char *tag, const char *shortName, const char *status,
                        const char *refused, Kind request, const char *calls) {
        QTest::newRow(tag) << PlayerChoice::NamePrefix + QLatin1String(shortName)
                           << QString::fromLatin1(status) << QString::fromLatin1(refused)
                           << requestText(request) << QString::fromLatin1(calls);
    };
    row("play", "fake", "Paused", "", Kind::Play, "Play");
    row("playRefused", "fake", "Paused", "CanPlay", Kind::Play, "");
    row("next", "fake", "Playing", "", Kind::Next, "Next");
    row("nextRefused", "fake", "Playing", "CanGoNext", Kind::Next, "");
    row("prev", "fake", "Playing", "", Kind::Previous, "Previous");
    // The player toggles by its own state: the bridge's may lag behind a quick second press.
    row("pausePlaying", "fake", "Playing", "", Kind::Pause, "PlayPause");
    row("pausePaused", "fake", "Paused", "", Kind::Pause, "PlayPause");
    row("pauseRefused", "fake", "Playing", "CanPause", Kind::Pause, "");
    row("pauseStopped", "fake", "Stopped", "", Kind::Pause, "");
    row("stop", "fake", "Playing", "", Kind::Stop, "Stop");
    row("stopRefused", "fake", "Playing", "CanControl", Kind::Stop, "");
    row("stopMpv", "mpv", "Playing", "", Kind::Stop, "Pause;SetPosition(/t/1,0)");
    row("stopMpvPaused", "mpv", "Paused", "", Kind::Stop, "SetPosition(/t/1,0)");
}

void TestMprisBridge::keysCallThePlayer()
{
    QFETCH(QString, busName);
    QFETCH(QString, status);
    QFETCH(QString, refused);
    QFETCH(QString, request);
    QFETCH(QString, calls);

    Bridge bridge(m_sandbox.busAddress(), {}, false, { busName });
    QVariantMap properties { { QStringLiteral("PlaybackStatus"), status },
                             { QStringLiteral("Metadata"),
                               track(QStringLiteral("/t/1"), QStringLiteral("One")) } };
    if (!refused.isEmpty())
        properties.insert(refused, false);
    bridge.player.set(properties);
    QVERIFY(bridge.start());

    QVERIFY(bridge.saver.send(request));
    // A call that always goes through closes the sequence: what came before it is all there is.
    QVERIFY(bridge.saver.send(requestText(PlayerMessages::Request::Kind::Previous)));
    QTRY_VERIFY(bridge.player.calls.endsWith(QStringLiteral("Previous")));
    bridge.player.calls.removeLast();
    QCOMPARE(bridge.player.calls.join(QLatin1Char(';')), calls);
}

void TestMprisBridge::echoPolicy_data()
{
    QTest::addColumn<EchoPolicy>("policy");
    QTest::addColumn<QString>("status"); // empty: no player
    QTest::addColumn<bool>("answered");

    QTest::newRow("playing/none") << EchoPolicy::Playing << "" << false;
    QTest::newRow("playing/stopped") << EchoPolicy::Playing << "Stopped" << false;
    QTest::newRow("playing/paused") << EchoPolicy::Playing << "Paused" << true;
    QTest::newRow("playing/playing") << EchoPolicy::Playing << "Playing" << true;
    QTest::newRow("present/none") << EchoPolicy::Present << "" << false;
    QTest::newRow("present/stopped") << EchoPolicy::Present << "Stopped" << true;
    QTest::newRow("always/none") << EchoPolicy::Always << "" << true;
}

void TestMprisBridge::echoPolicy()
{
    QFETCH(EchoPolicy, policy);
    QFETCH(QString, status);
    QFETCH(bool, answered);

    const bool hasPlayer = !status.isEmpty();
    MprisSource::Options options;
    options.echo = policy;
    Bridge bridge(m_sandbox.busAddress(), options, false,
                  hasPlayer ? QStringList { Fake } : QStringList());
    if (hasPlayer) {
        bridge.player.set({ { QStringLiteral("PlaybackStatus"), status },
                            { QStringLiteral("Metadata"),
                              track(QStringLiteral("/t/1"), QStringLiteral("One")) } });
    }
    QVERIFY(bridge.start());
    if (hasPlayer)
        QTRY_VERIFY(status == QLatin1String("Stopped") || bridge.source->answersEcho() == answered);
    QVERIFY(bridge.saver.send(TimeOn)); // a saver that asked: no adoption at the echo
    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.settle(), answered ? QStringList { EchoReply } : QStringList {});

    // The player leaves: the echo goes unanswered unless the policy says always.
    if (hasPlayer) {
        bridge.player.leave();
        QVERIFY(bridge.waitForChosen(QString()));
        QVERIFY(bridge.saver.send(Echo));
        QCOMPARE(bridge.saver.settle(),
                 policy == EchoPolicy::Always ? QStringList { EchoReply } : QStringList {});
    }
}

// The bridge restarted while the saver ran: the saver's echo is all it hears from it.
void TestMprisBridge::adoptsASaverAtItsFirstEcho()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.set(
        { { QStringLiteral("PlaybackStatus"), QStringLiteral("Paused") },
          { QStringLiteral("Position"), qlonglong(75'000'000) },
          { QStringLiteral("Metadata"), track(QStringLiteral("/t/1"), QStringLiteral("One")) } });
    QVERIFY(bridge.start());
    QTRY_VERIFY(bridge.source->current().has_value());
    QTRY_COMPARE(bridge.source->elapsedSeconds().value_or(-1), 75);

    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.next(5000, true), EchoReply);
    QCOMPARE(bridge.saver.next(5000, true), playing(QStringLiteral("One")));
    QCOMPARE(bridge.saver.next(5000, true), PlayerMessages::timeMessage(QStringLiteral("1:15")));
    // Only the first echo does it.
    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.settle(), QStringList { EchoReply });
}

void TestMprisBridge::followsPlayersComingAndGoing()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.start());
    QVERIFY(bridge.saver.send(ItemOn));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));

    // One process with two names is one player, under the shorter name; it started playing last.
    const QString other = QStringLiteral("org.mpris.MediaPlayer2.other");
    FakeMpris second(m_sandbox.busAddress(), connectionName(),
                     { other + QStringLiteral(".instance42"), other });
    second.play(track(QStringLiteral("/t/5"), QStringLiteral("Five")));
    QVERIFY(bridge.waitForChosen(other));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("Five")));

    // It pauses while the first plays on: back to the first.
    second.set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Paused") } });
    QVERIFY(bridge.waitForChosen(Fake));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));

    // The first leaves: the paused one is all there is.
    bridge.player.leave();
    QVERIFY(bridge.waitForChosen(other));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("Five")));
    second.leave();
    QVERIFY(bridge.waitForChosen(QString()));
}

// A player that answers late holds up neither the saver's answers nor the other players.
void TestMprisBridge::slowPlayerStallsNothing()
{
    MprisSource::Options options;
    options.echo = EchoPolicy::Always;
    Bridge bridge(m_sandbox.busAddress(), options, true, {});
    FakeMpris slow(m_sandbox.busAddress(), connectionName(),
                   { QStringLiteral("org.mpris.MediaPlayer2.slow") });
    slow.answerDelay = 5000;
    QVERIFY(bridge.start());

    QTRY_VERIFY(slow.pendingAnswers > 0);
    QVERIFY(bridge.saver.send(TimeOn));
    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.settle(), QStringList { EchoReply });
    // Answered while the slow player still held back its answers.
    QVERIFY(slow.pendingAnswers > 0);
    QCOMPARE(bridge.source->chosen(), QString());

    FakeMpris quick(m_sandbox.busAddress(), connectionName(), { Fake });
    quick.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.waitForChosen(Fake));
    QVERIFY(bridge.saver.send(ItemOn));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));
}

void TestMprisBridge::timeFollowsSeeksAndPauses()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.set(
        { { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") },
          { QStringLiteral("Position"), qlonglong(61'000'000) },
          { QStringLiteral("Metadata"), track(QStringLiteral("/t/1"), QStringLiteral("One")) } });
    QVERIFY(bridge.start());
    QTRY_COMPARE(bridge.source->elapsedSeconds().value_or(-1), 61);
    QVERIFY(bridge.saver.send(TimeOn));
    QVERIFY(bridge.saver.timeReaches(QStringLiteral("1:02")));

    bridge.player.seeked(100'000'000);
    QVERIFY(bridge.saver.timeReaches(QStringLiteral("1:40")));

    bridge.player.pauseAt(10'000'000);
    QVERIFY(bridge.saver.timeReaches(QStringLiteral("0:10")));
    // Paused: no more ticking.
    QCOMPARE(bridge.saver.next(1500, true), QStringLiteral("<none>"));

    bridge.player.set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped") } });
    QCOMPARE(bridge.saver.nextTime(), QStringLiteral("0:00"));
}

// A player that quits while playing: the bridge neither answers the echo nor sends times, so that
// the saver's screen never stays bright over a player that is gone.
void TestMprisBridge::lostPlayerFallsSilent()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.start());
    QVERIFY(bridge.saver.send(TimeOn));
    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.next(), EchoReply);
    QVERIFY(!bridge.saver.nextTime().isEmpty());

    bridge.player.leave();
    QVERIFY(bridge.waitForChosen(QString()));
    // What was on its way when it left.
    while (bridge.saver.next(300, true) != QLatin1String("<none>")) { }
    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.next(2500, true), QStringLiteral("<none>"));
}

// mpv passes through Stopped between two files: the saver hears nothing of it, and only a stop
// that lasts stops the echo.
void TestMprisBridge::briefStopIsNoStop()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.set(
        { { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") },
          { QStringLiteral("Position"), qlonglong(61'000'000) },
          { QStringLiteral("Metadata"), track(QStringLiteral("/t/1"), QStringLiteral("One")) } });
    QVERIFY(bridge.start());
    QVERIFY(bridge.saver.send(ItemOn));
    QVERIFY(bridge.saver.send(TimeOn));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));
    QVERIFY(bridge.saver.timeReaches(QStringLiteral("1:01")));

    bridge.player.set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped") } });
    bridge.player.set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") } });
    // Past the grace: no "0:00", no announcement again.
    QElapsedTimer grace;
    grace.start();
    while (grace.elapsed() < 1500) {
        const QString message = bridge.saver.next(300, true);
        QVERIFY2(message != PlayerMessages::timeMessage(QStringLiteral("0:00"))
                     && !message.startsWith(
                         PlayerMessages::format(PlayerMessages::Message::Kind::Playing).prefix),
                 qPrintable(message));
    }
    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.settle(), QStringList { EchoReply });

    // A lasting stop: the seconds go on during the grace, then "0:00".
    bridge.player.set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped") } });
    QVERIFY(bridge.saver.timeReaches(QStringLiteral("0:00")));
    QVERIFY(bridge.saver.send(Echo));
    QCOMPARE(bridge.saver.settle(), QStringList());
}

void TestMprisBridge::coversFromAnywhere_data()
{
    QTest::addColumn<QString>("art"); // "http:PATH" for the local server
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("isLate"); // the cover comes in a second "playing"
    QTest::addColumn<bool>("hasCover");

    QTest::newRow("data") << QStringLiteral("data:image/png;base64,")
            + QString::fromLatin1(CoverBytes.toBase64())
                          << true << false << true;
    QTest::newRow("http") << "http:/cover" << true << true << true;
    QTest::newRow("httpOff") << "http:/cover" << false << false << false;
    QTest::newRow("missing") << "http:/missing" << true << false << false;
    QTest::newRow("huge") << "http:/huge" << true << false << false;
    QTest::newRow("slow") << "http:/slow" << true << false << false;
    QTest::newRow("loop") << "http:/loop" << true << false << false;
    QTest::newRow("otherScheme") << "ftp://127.0.0.1/cover" << true << false << false;
    QTest::newRow("fileMissing") << "file:///nonexistent/cover.jpg" << true << false << false;
}

void TestMprisBridge::coversFromAnywhere()
{
    QFETCH(QString, art);
    QFETCH(bool, network);
    QFETCH(bool, isLate);
    QFETCH(bool, hasCover);

    CoverServer server(CoverBytes);
    QVERIFY(server.isListening());
    if (art.startsWith(QLatin1String("http:")))
        art = server.url(qPrintable(art.mid(5)));
    Bridge bridge(m_sandbox.busAddress(), {}, network);
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One"), art));
    QSignalSpy fetched(bridge.covers.get(), &CoverStore::fetched);
    QVERIFY(bridge.saver.send(ItemOn));
    QVERIFY(bridge.start());

    QString message = bridge.saver.next();
    if (isLate) {
        QCOMPARE(message, playing(QStringLiteral("One")));
        message = bridge.saver.next();
    }
    const QString picture = message.section(QStringLiteral("\",\""), 4, 4);
    QCOMPARE(message, playing(QStringLiteral("One"), picture));
    QCOMPARE(!picture.isEmpty(), hasCover);
    if (hasCover) {
        QFile file(picture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), CoverBytes);
    }
    // A fetch that fails sends nothing more.
    if (art.startsWith(QLatin1String("http")) && network) {
        QVERIFY(fetched.size() == 1 || fetched.wait(5000));
        QCOMPARE(bridge.saver.settle(), QStringList());
    } else {
        QCOMPARE(server.requests, 0);
    }
}

void TestMprisBridge::coverOfTheTrack_data()
{
    QTest::addColumn<QString>("art"); // "file": a picture, "text": a file that is none
    QTest::addColumn<QString>("music"); // its format: flac, mp3, ogg; empty: no xesam:url
    QTest::addColumn<bool>("embeds"); // the music file carries a picture
    QTest::addColumn<QString>("beside"); // a file beside the music; "fifo:NAME" a FIFO
    QTest::addColumn<QString>("expected"); // art, embedded, beside; empty: no cover

    QTest::newRow("artFirst") << "file"
                              << "flac" << true << "cover.jpg"
                              << "art";
    QTest::newRow("embeddedFlac") << ""
                                  << "flac" << true << "cover.jpg"
                                  << "embedded";
    QTest::newRow("embeddedMp3") << ""
                                 << "mp3" << true << ""
                                 << "embedded";
    QTest::newRow("embeddedOgg") << ""
                                 << "ogg" << true << ""
                                 << "embedded";
    QTest::newRow("besideCover") << ""
                                 << "flac" << false << "cover.jpg"
                                 << "beside";
    QTest::newRow("besideFolder") << ""
                                  << "mp3" << false << "Folder.JPEG"
                                  << "beside";
    QTest::newRow("besideFront") << ""
                                 << "flac" << false << "FRONT.png"
                                 << "beside";
    QTest::newRow("besideAlbum") << ""
                                 << "flac" << false << "album.webp"
                                 << "beside";
    QTest::newRow("besideOtherName") << ""
                                     << "flac" << false << "back.jpg"
                                     << "";
    QTest::newRow("besideFifo") << ""
                                << "flac" << false << "fifo:cover.jpg"
                                << "";
    QTest::newRow("artNoPicture") << "text"
                                  << "" << false << ""
                                  << "";
    QTest::newRow("none") << ""
                          << "flac" << false << ""
                          << "";
}

// The first "playing" of a track carries its cover wherever the track has one, and never one
// that isn't a picture.
void TestMprisBridge::coverOfTheTrack()
{
    QFETCH(QString, art);
    QFETCH(QString, music);
    QFETCH(bool, embeds);
    QFETCH(QString, beside);
    QFETCH(QString, expected);

    const QByteArray artBytes = CoverBytes + "art";
    const QByteArray embeddedBytes = CoverBytes + "embedded";
    const QByteArray besideBytes = CoverBytes + "beside";
    QTemporaryDir folder;
    QVariantMap metadata = track(QStringLiteral("/t/1"), QStringLiteral("One"));
    if (!art.isEmpty()) {
        const QString path = folder.filePath(QStringLiteral("art.png"));
        QVERIFY(writeFile(
            path, art == QLatin1String("file") ? artBytes : QByteArray("root:x:0:0:root\n")));
        metadata.insert(QStringLiteral("mpris:artUrl"), fileUrl(path));
    }
    if (!music.isEmpty()) {
        const QString path = folder.filePath(QStringLiteral("one.") + music);
        QVERIFY(writeMusic(path, music, embeds ? embeddedBytes : QByteArray()));
        metadata.insert(QStringLiteral("xesam:url"), fileUrl(path));
    }
    if (beside.startsWith(QLatin1String("fifo:"))) {
        const QByteArray path = QFile::encodeName(folder.filePath(beside.mid(5)));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (!beside.isEmpty()) {
        QVERIFY(writeFile(folder.filePath(beside), besideBytes));
    }
    Bridge bridge(m_sandbox.busAddress(), {}, false);
    bridge.player.play(metadata);
    QVERIFY(bridge.saver.send(ItemOn));
    QVERIFY(bridge.start());

    const QString message = expected.isEmpty() ? bridge.saver.next() : nextCovered(bridge.saver);
    const QString picture = message.section(QStringLiteral("\",\""), 4, 4);
    QCOMPARE(message, playing(QStringLiteral("One"), picture));
    QByteArray cover;
    if (!picture.isEmpty()) {
        QCOMPARE(QFileInfo(picture).path(), bridge.coverDirectory());
        QFile file(picture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        cover = file.readAll();
    }
    const QHash<QString, QByteArray> covers { { QStringLiteral("art"), artBytes },
                                              { QStringLiteral("embedded"), embeddedBytes },
                                              { QStringLiteral("beside"), besideBytes } };
    QCOMPARE(cover, covers.value(expected));
    QCOMPARE(bridge.saver.settle(), QStringList());
}

// A cover that a player names only after the track started: the track goes out without one,
// then again with it.
void TestMprisBridge::coverAddedLater()
{
    QTemporaryDir folder;
    const QString art = folder.filePath(QStringLiteral("art.png"));
    QVERIFY(writeFile(art, CoverBytes));
    Bridge bridge(m_sandbox.busAddress(), {}, false);
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One"), fileUrl(art)));
    QVERIFY(bridge.saver.send(ItemOn));
    QVERIFY(bridge.start());
    const QString first = nextCovered(bridge.saver);
    QVERIFY(!first.section(QStringLiteral("\",\""), 4, 4).isEmpty());

    // The next track has none at first: not the previous one's.
    bridge.player.play(track(QStringLiteral("/t/2"), QStringLiteral("Two")));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("Two")));
    bridge.player.addArtLater(fileUrl(art));
    const QString again = bridge.saver.next();
    QCOMPARE(again, playing(QStringLiteral("Two"), again.section(QStringLiteral("\",\""), 4, 4)));
    QCOMPARE(again.section(QStringLiteral("\",\""), 4, 4),
             first.section(QStringLiteral("\",\""), 4, 4));
}

void TestMprisBridge::cmusFileFromCmusRemote_data()
{
    QTest::addColumn<QByteArray>("answer"); // a stand-in cmus-remote's; empty: none installed
    QTest::addColumn<bool>("hasCover");
    QTest::newRow("answers") << QByteArray("echo 'status playing'; echo \"file $MUSIC\"; "
                                           "echo 'duration 125'")
                             << true;
    QTest::newRow("noFile") << QByteArray("echo 'status stopped'") << false;
    QTest::newRow("hangs") << QByteArray("exec sleep 30") << false;
    QTest::newRow("missing") << QByteArray() << false;
}

// cmus names no file over MPRIS: its cover comes from the file cmus-remote names. A missing
// cmus-remote is said once; one that hangs is given a second; the item never waits for either.
void TestMprisBridge::cmusFileFromCmusRemote()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, hasCover);
    QTemporaryDir folder;
    const QString music = folder.filePath(QStringLiteral("one.mp3"));
    QVERIFY(writeMusic(music, QStringLiteral("mp3"), CoverBytes));
    MprisSource::Options options;
    options.cmusRemote = folder.filePath(QStringLiteral("cmus-remote"));
    if (!answer.isEmpty()) {
        QVERIFY(
            writeFile(options.cmusRemote,
                      "#!/bin/bash\nMUSIC='" + QFile::encodeName(music) + "'\n" + answer + '\n'));
        QVERIFY(QFile::setPermissions(options.cmusRemote,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("cmus-remote could not start")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("cmus-remote")));
    }
    Bridge bridge(m_sandbox.busAddress(), options, false,
                  { QStringLiteral("org.mpris.MediaPlayer2.cmus") });
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.saver.send(ItemOn));
    QVERIFY(bridge.start());
    QString message = bridge.saver.next();
    QCOMPARE(message.section(QStringLiteral("\",\""), 2, 2), QStringLiteral("One"));
    if (hasCover && message.section(QStringLiteral("\",\""), 4, 4).isEmpty())
        message = bridge.saver.next();
    const QString picture = message.section(QStringLiteral("\",\""), 4, 4);
    QCOMPARE(!picture.isEmpty(), hasCover);
    if (hasCover) {
        QFile file(picture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), CoverBytes);
    }
    // The next track asks again.
    bridge.player.play(track(QStringLiteral("/t/2"), QStringLiteral("Two")));
    message = bridge.saver.next();
    QCOMPARE(message.section(QStringLiteral("\",\""), 2, 2), QStringLiteral("Two"));
}

void TestMprisBridge::slowLookupHoldsNoItem_data()
{
    QTest::addColumn<QByteArray>("answer"); // the stand-in helper's, to every request
    QTest::addColumn<bool>("isCoverLate");
    QTest::newRow("hangs") << QByteArray("exec sleep 60") << false;
    QTest::newRow("slow") << QByteArray(
        "sleep 0.5; printf 'cover %d\\n' \"$(stat -c %s \"$dir/cover\")\"; "
        "cat \"$dir/cover\"; exec sleep 60")
                          << true;
}

// A music file whose lookup takes long (a hung mount, a huge file) holds back neither its own
// item nor the next track's: they go out without the cover, which follows when it comes.
void TestMprisBridge::slowLookupHoldsNoItem()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, isCoverLate);
    QTemporaryDir folder;
    QVERIFY(writeFile(folder.filePath(QStringLiteral("cover")), CoverBytes));
    const QString helper = folder.filePath(QStringLiteral("stand-in"));
    QVERIFY(
        writeFile(helper, "#!/bin/bash\ndir=$(dirname \"$0\")\nread -r line\n" + answer + '\n'));
    QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Bridge bridge(m_sandbox.busAddress(), {}, false, { Fake }, helper);
    QVariantMap metadata = track(QStringLiteral("/t/1"), QStringLiteral("One"));
    metadata.insert(QStringLiteral("xesam:url"), fileUrl(QStringLiteral("/mnt/slow/one.flac")));
    bridge.player.play(metadata);
    QVERIFY(bridge.saver.send(ItemOn));
    QVERIFY(bridge.start());
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));
    if (isCoverLate) {
        const QString again = bridge.saver.next();
        const QString picture = again.section(QStringLiteral("\",\""), 4, 4);
        QVERIFY(!picture.isEmpty());
        QCOMPARE(again, playing(QStringLiteral("One"), picture));
    }

    // The next track, while its helper is still busy (the slow one sleeps after its answer).
    metadata = track(QStringLiteral("/t/2"), QStringLiteral("Two"));
    metadata.insert(QStringLiteral("xesam:url"), fileUrl(QStringLiteral("/mnt/slow/two.flac")));
    bridge.player.play(metadata);
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("Two")));
}

// Some players empty their metadata as they stop: the saver keeps the last item, stopped.
void TestMprisBridge::stopClearingMetadataKeepsTheItem_data()
{
    QTest::addColumn<QVariantMap>("left");
    QTest::newRow("nothing") << QVariantMap();
    QTest::newRow("trackId") << QVariantMap {
        { QStringLiteral("mpris:trackid"),
          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/noplaylist"))) }
    };
}

void TestMprisBridge::stopClearingMetadataKeepsTheItem()
{
    QFETCH(QVariantMap, left);
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.start());
    QVERIFY(bridge.saver.send(ItemOn));
    QVERIFY(bridge.saver.send(TimeOn));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));

    bridge.player.stopClearingMetadata(left);
    QTRY_COMPARE(bridge.source->playbackState(), PlaybackState::Stopped);
    QVERIFY(bridge.saver.timeReaches(QStringLiteral("0:00")));
    QCOMPARE(bridge.saver.settle(), QStringList());

    // Played again, the same track is the item it was.
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));
    QCOMPARE(bridge.source->playbackState(), PlaybackState::Playing);
}

void TestMprisBridge::tellsThePlaybackState_data()
{
    QTest::addColumn<QString>("status"); // empty: no player
    QTest::addColumn<bool>("invalidates"); // the player announces only by invalidating
    QTest::addColumn<PlaybackState>("state");

    QTest::newRow("none") << "" << false << PlaybackState::Stopped;
    for (const bool invalidates : { false, true }) {
        const char *how = invalidates ? "/invalidated" : "";
        QTest::addRow("playing%s", how) << "Playing" << invalidates << PlaybackState::Playing;
        QTest::addRow("paused%s", how) << "Paused" << invalidates << PlaybackState::Paused;
        QTest::addRow("stopped%s", how) << "Stopped" << invalidates << PlaybackState::Stopped;
    }
}

// The state a player changes to, however it announces it; a stop only once it has lasted.
void TestMprisBridge::tellsThePlaybackState()
{
    QFETCH(QString, status);
    QFETCH(bool, invalidates);
    QFETCH(PlaybackState, state);

    const bool hasPlayer = !status.isEmpty();
    MprisSource::Options options;
    options.stopGraceMilliseconds = 100;
    Bridge bridge(m_sandbox.busAddress(), options, true,
                  hasPlayer ? QStringList { Fake } : QStringList());
    QSignalSpy changes(bridge.source.get(), &PlaybackSource::playbackStateChanged);
    if (hasPlayer)
        bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.start());
    if (hasPlayer) {
        QCOMPARE(bridge.source->playbackState(), PlaybackState::Playing);
        changes.clear();
        const QVariantMap change { { QStringLiteral("PlaybackStatus"), status } };
        if (invalidates)
            bridge.player.invalidateOnly(change);
        else
            bridge.player.set(change);
    }
    QTRY_COMPARE(bridge.source->playbackState(), state);
    QCOMPARE(changes.size(), state == PlaybackState::Playing || !hasPlayer ? 0 : 1);
}

// A player that announces a new track only by invalidating its metadata is read again.
void TestMprisBridge::readsWhatIsOnlyInvalidated()
{
    Bridge bridge(m_sandbox.busAddress());
    bridge.player.play(track(QStringLiteral("/t/1"), QStringLiteral("One")));
    QVERIFY(bridge.start());
    QVERIFY(bridge.saver.send(ItemOn));
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("One")));

    bridge.player.invalidateOnly(
        { { QStringLiteral("Metadata"), track(QStringLiteral("/t/2"), QStringLiteral("Two")) } });
    QCOMPARE(bridge.saver.next(), playing(QStringLiteral("Two")));
}

QTEST_MAIN(TestMprisBridge)
#include "tst_mprisbridge.moc"
