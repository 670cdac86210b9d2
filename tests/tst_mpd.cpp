// SPDX-License-Identifier: MIT
// velorin-mpd against a real mpd of the test's own (TCP and its socket, FLAC files made here) and,
// for what a real server won't do, against a fake server of the test's: what the saver hears,
// what its keys do to the server, a server that goes away, and hostile answers.
#include "coverfolder.h"
#include "mpdclient.h"
#include "mpdfakeserver.h"
#include "mpdfixture.h"
#include "mpdplayingwatch.h"
#include "mpdsource.h"
#include "playerendpoint.h"
#include "requesttext.h"
#include "saverend.h"
#include "socketdevicelink.h"

#include <QBuffer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Patience is the fixture's timeout in milliseconds, used for every wait on the server or the
// saver.
constexpr int Patience = MpdFixture::Patience;
using Kind = PlayerMessages::Request::Kind;

// Messages are split on the quote-comma-quote separator, with slot counted from 1. Slot 1
// therefore keeps the message's opening text, as in "playing[\"Blue", and the last slot keeps
// whatever closes the message.
QString field(const QString &message, int slot)
{
    return message.section(QStringLiteral("\",\""), slot - 1, slot - 1);
}

// The program is found through VELORIN_BIN_DIR. Unset, the path becomes "/velorin-mpd" and the
// process tests fail to start it.
QString program()
{
    return qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin-mpd");
}

QStringList words(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// An unreadable file gives an empty array, so QImage::fromData yields a null image and the colour
// checks that use it fail.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// velorin-mpd in this process: its client, source and endpoint on devices in a folder of the
// test's, with covers in another.
struct Bridge
{
    // Members are built in declaration order, so covers exists before the comma expression stores
    // its address and the 10 MiB cover limit into options, and only then is client built from
    // options. Declaring covers after client would hand the client an unbuilt folder.
    Bridge(const QString &dir, MpdClient::Options options)
        : covers(dir + QStringLiteral("/covers"))
        , client((options.covers = &covers, options.maxCoverBytes = 10 * 1024 * 1024, options))
        , source(&client)
        , link(dir + QStringLiteral("/devices"))
        , endpoint(&link, &source, PlayerEndpoint::Options())
    {
        // isReady needs the devices folder made, covers.open() returning no error text and the
        // endpoint started. client.start() runs either way, so each test checks isReady itself.
        isReady = QDir().mkpath(dir + QStringLiteral("/devices")) && covers.open().isEmpty()
            && endpoint.start().isOk();
        client.start();
    }

    CoverFolder covers;
    MpdClient client;
    MpdSource source;
    SocketDeviceLink link;
    PlayerEndpoint endpoint;
    bool isReady = false;
};

// The MPRIS players' watch, as the test sets it.
class OtherWatch : public PlayingWatch
{
public:
    // isSatisfied reports the flag the test last set. set() also emits satisfiedChanged, so a
    // watch built over this object hears of the change.
    bool isSatisfied() const override { return isPlaying; }
    void set(bool playing)
    {
        isPlaying = playing;
        Q_EMIT satisfiedChanged(playing);
    }
    bool isPlaying = false;
};

// Short timings keep losses and reconnects well inside Patience: a ping each second, two seconds
// for an answer, retries after 200 to 400 ms. With a socket path as host, the port is passed as 0.
MpdClient::Options quick(const QByteArray &host, unsigned port)
{
    MpdClient::Options options;
    options.host = host;
    options.port = port;
    options.pingMilliseconds = 1000;
    options.answerMilliseconds = 2000;
    options.firstRetryMilliseconds = 200;
    options.lastRetryMilliseconds = 400;
    return options;
}

}

class TestMpd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole run fails, naming the missing tool, if the fixture's programs are absent. The
    // music files and the one server started here are shared by every test, which is why most
    // tests clear the queue first.
    void initTestCase();
    void itemOfSong_data();
    void itemOfSong();
    void songsOnTheSaver();
    void twoDisplays();
    void serverGoneAndBack();
    void longQueue();
    void programErrors_data();
    void programErrors();
    void programOnSocketWithPassword();
    void hostileServer_data();
    void hostileServer();
    void radioTitlesAreItems();
    void refusedCommands();
    void idleWatch_data();
    void idleWatch();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    MpdFixture m_mpd;
};

void TestMpd::initTestCase()
{
    const QString missing = MpdFixture::missing();
    QVERIFY2(missing.isEmpty(),
             qPrintable(missing + QStringLiteral(" is missing (scripts/packages.txt)")));
    QVERIFY(m_dir.isValid());
    QVERIFY(MpdFixture::makeMusic(m_dir.path()));
    QVERIFY(m_mpd.start(m_dir.path()));
}

void TestMpd::itemOfSong_data()
{
    QTest::addColumn<QStringList>("tags"); // name=value, as the server sends them
    QTest::addColumn<QStringList>("item"); // title, album, artist, total time

    // "61.6" seconds shows as "1:01", the fraction dropped. The rows cover several cases: Artist
    // wins over AlbumArtist, AlbumArtist is used when Artist is absent, repeated Artist tags are
    // joined with ", ", and Time also gives the length.
    QTest::newRow("tagged") << words({ "file=A/1.flac", "Title=One", "Album=Blue", "Artist=Ann",
                                       "AlbumArtist=Band", "duration=61.6" })
                            << words({ "One", "Blue", "Ann", "1:01" });
    QTest::newRow("albumArtist") << words({ "file=A/1.flac", "Title=One", "AlbumArtist=Band" })
                                 << words({ "One", "", "Band", "" });
    QTest::newRow("artists") << words(
        { "file=1.flac", "Title=Duet", "Artist=Ann", "Artist=Bob", "Time=3" })
                             << words({ "Duet", "", "Ann, Bob", "0:03" });
    // With no Title, the file name is used, minus its folders and extension.
    QTest::newRow("noTitle") << words({ "file=Some/Folder/02 The Song.flac", "Artist=Cy" })
                             << words({ "02 The Song", "", "Cy", "" });
    // For a URL the stream's Name fills the album slot and its duration is dropped. With no Title
    // either, the last path part, minus extension and query, becomes the title.
    QTest::newRow("radio") << words({ "file=http://radio.example/live.mp3?x=1", "Title=Cy - Song",
                                      "Name=Radio One", "duration=9" })
                           << words({ "Cy - Song", "Radio One", "", "" });
    QTest::newRow("radioNoTitle") << words({ "file=http://radio.example/live.mp3?x=1" })
                                  << words({ "live", "", "", "" });
    // A title containing the message separator gets a space after the comma, so it can no longer
    // split the message.
    QTest::newRow("separator") << words({ "file=x.flac", "Title=Say \",\" twice" })
                               << words({ "Say \", \" twice", "", "", "" });
}

void TestMpd::itemOfSong()
{
    QFETCH(QStringList, tags);
    QFETCH(QStringList, item);
    MpdReplies::Song song;
    // Each tag is split at its first '=' only, so a value such as "...mp3?x=1" keeps its own '='.
    for (const QString &tag : std::as_const(tags))
        MpdReplies::feed(&song, tag.section(QLatin1Char('='), 0, 0).toUtf8().constData(),
                         tag.section(QLatin1Char('='), 1).toUtf8().constData());
    const PlayerMessages::Item made = MpdSource::itemOf(song, QString());
    QCOMPARE((QStringList { made.title, made.album, made.artist, made.totalTime }), item);
}

void TestMpd::songsOnTheSaver()
{
    QVERIFY(m_mpd.mpc({ QStringLiteral("clear") }));
    for (const char *song : { "Album/1.flac", "Album/2.flac", "3.flac" })
        QVERIFY(m_mpd.mpc({ QStringLiteral("add"), QLatin1String(song) }));
    // mpc counts positions from 1, so this plays the first song, and the pointer message below
    // reports 1.
    QVERIFY(m_mpd.mpc({ QStringLiteral("play"), QStringLiteral("1") }));

    QTemporaryDir dir;
    Bridge bridge(dir.path(), quick("127.0.0.1", m_mpd.port()));
    QVERIFY(bridge.isReady);
    SaverEnd saver(dir.path() + QStringLiteral("/devices"));
    QVERIFY(saver.isReady());
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));
    QVERIFY(saver.send(requestText(Kind::NotifyTimecode, true)));

    // The first song, its album artist for its artist, the picture inside it.
    QString playing = saver.next(Patience);
    QCOMPARE(field(playing, 1), QStringLiteral("playing[\"Blue"));
    QCOMPARE(field(playing, 2), QStringLiteral("Band"));
    QCOMPARE(field(playing, 3), QStringLiteral("One"));
    QCOMPARE(field(playing, 4), QStringLiteral("3:20"));
    QVERIFY(field(playing, 5).startsWith(dir.path() + QStringLiteral("/covers/")));
    // The saver is sent a path inside the bridge's cover folder, and the embedded picture made by
    // the fixture is red at pixel (8, 8).
    QCOMPARE(QImage::fromData(fileBytes(field(playing, 5))).pixelColor(8, 8).red() > 200, true);

    // Its place, and the song that plays next.
    QVERIFY(saver.send(PlayerMessages::PointerRequest));
    QCOMPARE(saver.next(), PlayerMessages::pointerMessage(1));
    QVERIFY(saver.send(PlayerMessages::itemRequest(2)));
    QCOMPARE(field(saver.next(), 4), QStringLiteral("2"));
    QVERIFY(saver.send(PlayerMessages::itemRequest(3)));
    QVERIFY(saver.send(PlayerMessages::EchoRequest));
    QCOMPARE(saver.next(), PlayerMessages::EchoRequest);

    // A queue edit from elsewhere changes the song that plays next: the item is told again.
    QVERIFY(m_mpd.mpc({ QStringLiteral("move"), QStringLiteral("3"), QStringLiteral("2") }));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("One"));
    QVERIFY(saver.send(PlayerMessages::itemRequest(2)));
    QCOMPARE(field(saver.next(), 4), QStringLiteral("Three"));

    // Keypad 3: the next song, and keypad 1 back; the song without tags shows its file name and
    // the cover file of its folder.
    QVERIFY(m_mpd.mpc({ QStringLiteral("move"), QStringLiteral("2"), QStringLiteral("3") }));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("One"));
    QVERIFY(saver.send(requestText(Kind::Next)));
    playing = saver.next(Patience);
    QCOMPARE(field(playing, 3), QStringLiteral("2"));
    // The cover here, blue, comes from a file in the song's folder, since 2.flac has no title tag
    // and shows only its file name.
    QCOMPARE(QImage::fromData(fileBytes(field(playing, 5))).pixelColor(8, 8).blue() > 200, true);
    QVERIFY(saver.send(requestText(Kind::Previous)));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("One"));

    // Keypad .: pause, and again: play; keypad 0 stops, and "." leaves it stopped; Enter plays.
    saver.skipsState = false;
    QVERIFY(saver.send(requestText(Kind::Pause)));
    QCOMPARE(saver.next(Patience),
             PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Paused));
    QCOMPARE(m_mpd.state(), QStringLiteral("paused"));
    QVERIFY(saver.send(requestText(Kind::Pause)));
    QCOMPARE(saver.next(Patience),
             PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Playing));
    QVERIFY(saver.send(requestText(Kind::Stop)));
    QCOMPARE(saver.next(Patience),
             PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Stopped));
    // Pause while stopped does nothing. The echo comes back with no state message before it, and
    // the fixture reports a stopped server as an empty state.
    QVERIFY(saver.send(requestText(Kind::Pause)));
    QVERIFY(saver.send(PlayerMessages::EchoRequest));
    QCOMPARE(saver.settle(), QStringList());
    QCOMPARE(m_mpd.state(), QString());
    QVERIFY(saver.send(requestText(Kind::Play)));
    QCOMPARE(saver.next(Patience),
             PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Playing));
    // Starting play again re-sends the current item after the state.
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("One"));
}

// Two bridges on one server, each with its own devices and cover folders, one over TCP and one
// over the local socket (port 0).
void TestMpd::twoDisplays()
{
    QVERIFY(m_mpd.mpc({ QStringLiteral("clear") }));
    for (const char *song : { "Album/1.flac", "3.flac" })
        QVERIFY(m_mpd.mpc({ QStringLiteral("add"), QLatin1String(song) }));
    QVERIFY(m_mpd.mpc({ QStringLiteral("play") }));

    // Each display its own bridge, one over TCP and one over the socket.
    QTemporaryDir first;
    QTemporaryDir second;
    Bridge tcp(first.path(), quick("127.0.0.1", m_mpd.port()));
    Bridge local(second.path(), quick(m_mpd.socket().toUtf8(), 0));
    SaverEnd one(first.path() + QStringLiteral("/devices"));
    SaverEnd two(second.path() + QStringLiteral("/devices"));
    for (SaverEnd *saver : { &one, &two }) {
        QVERIFY(saver->send(requestText(Kind::NotifyItem, true)));
        QCOMPARE(field(saver->next(Patience), 3), QStringLiteral("One"));
    }
    // A key on one moves the music; both follow.
    QVERIFY(two.send(requestText(Kind::Next)));
    for (SaverEnd *saver : { &one, &two })
        QCOMPARE(field(saver->next(Patience), 3), QStringLiteral("Three"));
}

void TestMpd::serverGoneAndBack()
{
    QVERIFY(m_mpd.mpc({ QStringLiteral("clear") }));
    QVERIFY(m_mpd.mpc({ QStringLiteral("add"), QStringLiteral("3.flac") }));
    QVERIFY(m_mpd.mpc({ QStringLiteral("play") }));
    QTemporaryDir dir;
    Bridge bridge(dir.path(), quick(m_mpd.socket().toUtf8(), 0));
    QVERIFY(bridge.isReady);
    SaverEnd saver(dir.path() + QStringLiteral("/devices"));
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("Three"));

    // A server that stops answering is lost after a ping goes unanswered: no echo, no time.
    QSignalSpy lost(&bridge.client, &MpdClient::lost);
    // Once frozen, the next ping is unanswered within answerMilliseconds, so lost fires within
    // Patience. After that, neither the timecode request nor the echo gets a reply.
    m_mpd.freeze();
    QVERIFY(lost.wait(Patience));
    QVERIFY(saver.send(requestText(Kind::NotifyTimecode, true)));
    QVERIFY(saver.send(PlayerMessages::EchoRequest));
    QCOMPARE(saver.settle(), QStringList());

    // Answering again, it has the item back with no one asking.
    m_mpd.thaw();
    // After thaw, the bridge reconnects on its own and re-sends the current item unasked.
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("Three"));

    // A server that ends and starts again.
    m_mpd.stop();
    QVERIFY(lost.wait(Patience));
    // The restarted server is given its queue again before playing, and the bridge, retrying,
    // tells the item once more.
    QVERIFY(m_mpd.start(m_dir.path()));
    QVERIFY(m_mpd.mpc({ QStringLiteral("add"), QStringLiteral("3.flac") }));
    QVERIFY(m_mpd.mpc({ QStringLiteral("play") }));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("Three"));
}

// The playlist alternates 3.flac (even index) and Album/1.flac (odd). mpc's position 99999 is
// index 99998, which is even, so "Three". Item 100000 is index 99999, which is odd, so "One". The
// queue is cleared at the end so later tests do not inherit it.
void TestMpd::longQueue()
{
    // 100,000 songs: the bridge reads the current one and the next, never the queue.
    QByteArray list;
    for (int i = 0; i < 100000; ++i)
        list += (i % 2 == 0) ? "3.flac\n" : "Album/1.flac\n";
    QVERIFY(MpdFixture::write(m_mpd.playlists() + QStringLiteral("/long.m3u"), list));
    QVERIFY(m_mpd.mpc({ QStringLiteral("clear") }));
    QVERIFY(m_mpd.mpc({ QStringLiteral("load"), QStringLiteral("long") }));
    QVERIFY(m_mpd.mpc({ QStringLiteral("play"), QStringLiteral("99999") }));

    QTemporaryDir dir;
    Bridge bridge(dir.path(), quick("127.0.0.1", m_mpd.port()));
    SaverEnd saver(dir.path() + QStringLiteral("/devices"));
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("Three"));
    QVERIFY(saver.send(PlayerMessages::PointerRequest));
    QCOMPARE(saver.next(), PlayerMessages::pointerMessage(99999));
    QVERIFY(saver.send(PlayerMessages::itemRequest(100000)));
    QCOMPARE(field(saver.next(), 4), QStringLiteral("One"));
    QVERIFY(m_mpd.mpc({ QStringLiteral("clear") }));
}

// Each row runs the built program in its own process. The host column becomes MPD_HOST, with
// "%socket" and "%locked" replaced by the fixtures' socket paths in both the host and the expected
// line. Status 2 marks argument and server refusals, and 3 a device already held.
void TestMpd::programErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host"); // MPD_HOST; "%socket" the fixture's socket
    QTest::addColumn<bool>("holdsDevices"); // the test receives on "cdj" first
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    QTest::newRow("badPort") << words({ "--port", "0" }) << QString() << false << 2
                             << QStringLiteral(
                                    "velorin-mpd: --port needs a number from 1 to 65535");
    QTest::newRow("argument") << words({ "extra" }) << QString() << false << 2
                              << QStringLiteral("velorin-mpd: unexpected argument: extra");
    QTest::newRow("held") << QStringList() << QStringLiteral("%socket") << true << 3
                          << QStringLiteral("velorin-mpd: cannot receive on cdj: Device busy");
    QTest::newRow("wrongPassword")
        << QStringList() << QStringLiteral("hunter2@%locked") << false << 2
        << QStringLiteral("velorin-mpd: %locked refuses: incorrect password");
    QTest::newRow("noPassword") << QStringList() << QStringLiteral("%locked") << false << 2
                                << QStringLiteral(
                                       "velorin-mpd: %locked refuses: you don't have permission");
}

void TestMpd::programErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(bool, holdsDevices);
    QFETCH(int, status);
    QFETCH(QString, line);

    // A second server with a password, started only for rows whose host names it.
    MpdFixture locked;
    locked.password = QStringLiteral("secret");
    if (host.contains(QLatin1String("%locked"))) {
        // The password grants only read and control, and no permission is granted without it, so a
        // missing password is refused for lack of permission.
        QVERIFY(locked.start(m_dir.path(), QStringLiteral("locked"),
                             QStringLiteral("password \"secret@read,control\"\n"
                                            "default_permissions \"\"\n")));
        host.replace(QStringLiteral("%locked"), locked.socket());
        line.replace(QStringLiteral("%locked"), locked.socket());
    }
    host.replace(QStringLiteral("%socket"), m_mpd.socket());
    QTemporaryDir devices;
    SocketDeviceLink holder(devices.path());
    // The test takes the receiving side of the send device first, so the program finds it busy.
    if (holdsDevices)
        QVERIFY(holder.AttachDevice(PlayerMessages::SendDevice, DeviceType::Receive).isOk());

    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MPD_HOST"), host);
    environment.insert(QStringLiteral("VELORIN_DEVICE_DIR"), devices.path());
    bridge.setProcessEnvironment(environment);
    bridge.start(program(), arguments);
    // Every row must make the program exit on its own within Patience.
    QVERIFY(bridge.waitForFinished(Patience));
    QCOMPARE(bridge.exitCode(), status);
    const QString error = QString::fromUtf8(bridge.readAllStandardError());
    QVERIFY2(error.startsWith(line), qPrintable(error));
    // The wrong password given in MPD_HOST must never be echoed to standard error.
    QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));
}

void TestMpd::programOnSocketWithPassword()
{
    MpdFixture locked;
    locked.password = QStringLiteral("secret");
    // This password also grants add, which the mpc calls below need.
    QVERIFY(locked.start(m_dir.path(), QStringLiteral("locked"),
                         QStringLiteral("password \"secret@read,add,control\"\n"
                                        "default_permissions \"\"\n")));
    const QString host = QStringLiteral("secret@") + locked.socket();
    QVERIFY(locked.mpc({ QStringLiteral("add"), QStringLiteral("3.flac") }));
    QVERIFY(locked.mpc({ QStringLiteral("play") }));

    QTemporaryDir devices;
    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELORIN_DEVICE_DIR"), devices.path());
    bridge.setProcessEnvironment(environment);
    bridge.start(program(), { QStringLiteral("--host"), host });
    // The send device appearing in the folder shows that the program has started its endpoint, so
    // the saver can attach.
    QVERIFY(QTest::qWaitFor(
        [&] { return QFile::exists(devices.filePath(PlayerMessages::SendDevice)); }, Patience));
    SaverEnd saver(devices.path());
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("Three"));

    // Ended as the session ends it: nothing left behind.
    const QString covers = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/velorin-mpd");
    QVERIFY(QFileInfo::exists(covers));
    // terminate() asks the program to end as a session would. It must exit with 0 and remove its
    // cover folder under XDG_RUNTIME_DIR and its device file.
    bridge.terminate();
    QVERIFY(bridge.waitForFinished(Patience));
    QCOMPARE(bridge.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(covers));
    QVERIFY(!QFile::exists(devices.filePath(PlayerMessages::SendDevice)));
}

void TestMpd::hostileServer_data()
{
    using Reply = MpdFakeServer::Reply;
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("dropsConnection"); // the client gives up on the connection
    QTest::addColumn<int>("reads"); // readpicture asked at most this often

    // The reply never ends: every 5 ms it writes the line a thousand times while less than 1 MiB
    // is still waiting to be sent. The timer is a child of the socket, so it goes away with the
    // connection.
    const auto endless = [](const QByteArray &line) -> Reply {
        return [line](QIODevice *socket, const QByteArray &) {
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, line] {
                if (socket->bytesToWrite() < 1024 * 1024)
                    socket->write(line.repeated(1000));
            });
            timer->start(5);
        };
    };
    // A claimed size of 4 GiB is over the 10 MiB cover limit. The client skips the picture yet
    // keeps the connection, and asks for it only once.
    QTest::newRow("claims4GiB")
        << QByteArray("readpicture")
        << MpdFakeServer::answer("size: 4294967296\ntype: image/jpeg\nbinary: 8\nabcdefgh\nOK\n")
        << false << 1;
    // A chunk length of 4 GiB within a picture of 1000 bytes ends the connection.
    QTest::newRow("chunk4GiB") << QByteArray("readpicture")
                               << MpdFakeServer::answer("size: 1000\nbinary: 4294967296\nabc")
                               << true << 1;
    QTest::newRow("endlessAnswer")
        << QByteArray("currentsong") << endless("Artist: again\n") << true << 1;
    QTest::newRow("lineWithoutEnd") << QByteArray("currentsong") << endless("x") << true << 1;
    // The reply announces an 8192-byte chunk, sends only 100 bytes, then closes. The client must
    // drop the half-read picture.
    QTest::newRow("dropMidPicture")
        << QByteArray("readpicture") << Reply([](QIODevice *out, const QByteArray &) {
               out->write("size: 100000\nbinary: 8192\n" + QByteArray(100, 'x'));
               auto *socket = qobject_cast<QTcpSocket *>(out);
               socket->flush();
               socket->disconnectFromHost();
           })
        << true << 1;
}

void TestMpd::hostileServer()
{
    QFETCH(QByteArray, command);
    QFETCH(MpdFakeServer::Reply, reply);
    QFETCH(bool, dropsConnection);
    QFETCH(int, reads);

    MpdFakeServer server;
    server.replies.insert(command, reply);
    QTemporaryDir dir;
    Bridge bridge(dir.path(), quick("127.0.0.1", server.port()));
    QVERIFY(bridge.isReady);
    SaverEnd saver(dir.path() + QStringLiteral("/devices"));
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));

    // A dropped connection shows as a second connection from the retry. Only then is the hostile
    // reply withdrawn; a sane currentsong reply is put in its place, so the item can arrive.
    if (dropsConnection) {
        QVERIFY(QTest::qWaitFor([&] { return server.connections >= 2; }, Patience));
        // The server behaves from now on.
        server.replies.remove(command);
        if (command == "currentsong")
            server.replies.insert(command,
                                  MpdFakeServer::answer("file: A/one.flac\nTitle: One\nOK\n"));
    }
    // The item without a cover in the end, and the bridge still answers.
    const QString playing = saver.next(Patience);
    QCOMPARE(field(playing, 3), QStringLiteral("One"));
    QCOMPARE(field(playing, 5), QString());
    QVERIFY(server.asked.value("readpicture") <= reads);
    QVERIFY(saver.send(PlayerMessages::EchoRequest));
    QCOMPARE(saver.next(), PlayerMessages::EchoRequest);
}

void TestMpd::radioTitlesAreItems()
{
    MpdFakeServer server;
    QByteArray title = "Cy - First";
    // title is captured by reference, so each later currentsong answer sends its current value.
    server.replies.insert("currentsong", [&title](QIODevice *socket, const QByteArray &) {
        socket->write("file: http://radio.example/live\nName: Radio One\nTitle: " + title
                      + "\nPos: 0\nOK\n");
    });
    server.replies.insert("status",
                          MpdFakeServer::answer("state: play\nsong: 0\nelapsed: 65.2\nOK\n"));
    QTemporaryDir dir;
    Bridge bridge(dir.path(), quick("127.0.0.1", server.port()));
    SaverEnd saver(dir.path() + QStringLiteral("/devices"));
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));
    QCOMPARE(saver.next(Patience),
             PlayerMessages::playingMessage({ QStringLiteral("Radio One"), QString(),
                                              QStringLiteral("Cy - First"), QString(), QString(),
                                              false }));
    // The client must be waiting in idle before the "player" announcement, or the change would go
    // unheard. The new title then becomes a new item, and a stream's picture is never asked for.
    QVERIFY(QTest::qWaitFor([&] { return server.isIdling(); }, Patience));
    title = "Di - Second";
    server.announce("player");
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("Di - Second"));
    QCOMPARE(server.asked.value("readpicture"), 0);
}

void TestMpd::refusedCommands()
{
    // An older server without readpicture, and a user who may not move the music: one line for
    // each, once, and the bridge goes on.
    MpdFakeServer server;
    server.replies.insert("readpicture",
                          MpdFakeServer::answer("ACK [5@0] {} unknown command \"readpicture\"\n"));
    server.replies.insert(
        "next", MpdFakeServer::answer("ACK [4@0] {next} you don't have permission for \"next\"\n"));
    const QRegularExpression pictureLine(QStringLiteral("refuses readpicture"));
    const QRegularExpression nextLine(QStringLiteral("refuses next"));
    // ignoreMessage swallows one matching warning each, and failOnWarning fails the test on any
    // further one. Together they require exactly one warning per refused command.
    QTest::ignoreMessage(QtWarningMsg, pictureLine);
    QTest::ignoreMessage(QtWarningMsg, nextLine);
    QTest::failOnWarning(pictureLine);
    QTest::failOnWarning(nextLine);
    QTemporaryDir dir;
    Bridge bridge(dir.path(), quick("127.0.0.1", server.port()));
    SaverEnd saver(dir.path() + QStringLiteral("/devices"));
    QVERIFY(saver.send(requestText(Kind::NotifyItem, true)));
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("One"));

    QVERIFY(saver.send(requestText(Kind::Next)));
    // Next is refused both times, but only the first refusal is written out. The wait on the count
    // shows the second request did reach the server.
    QVERIFY(QTest::qWaitFor([&] { return server.asked.value("next") == 1; }, Patience));
    QVERIFY(saver.send(requestText(Kind::Next)));
    QVERIFY(QTest::qWaitFor([&] { return server.asked.value("next") == 2; }, Patience));
    // Another song: its picture is not asked for.
    server.replies.insert("currentsong",
                          MpdFakeServer::answer("file: A/three.flac\nTitle: Three\nOK\n"));
    QVERIFY(QTest::qWaitFor([&] { return server.isIdling(); }, Patience));
    server.announce("player");
    QCOMPARE(field(saver.next(Patience), 3), QStringLiteral("Three"));
    // After readpicture was refused as unknown, it is not asked again for the next song, so the
    // count stays at 1.
    QCOMPARE(server.asked.value("readpicture"), 1);
    QVERIFY(saver.send(PlayerMessages::EchoRequest));
    QCOMPARE(saver.next(), PlayerMessages::EchoRequest);
}

void TestMpd::idleWatch_data()
{
    QTest::addColumn<IdleOptions::When>("when");
    QTest::addColumn<bool>("whilePaused"); // satisfied while the server is paused
    // Playing is not satisfied while the server is paused; Active is.
    QTest::newRow("playing") << IdleOptions::When::Playing << false;
    QTest::newRow("active") << IdleOptions::When::Active << true;
}

void TestMpd::idleWatch()
{
    QFETCH(IdleOptions::When, when);
    QFETCH(bool, whilePaused);
    QVERIFY(m_mpd.mpc({ QStringLiteral("clear") }));
    QVERIFY(m_mpd.mpc({ QStringLiteral("add"), QStringLiteral("3.flac") }));
    OtherWatch other;
    // The watch is satisfied when the other players' watch is, or when the server's state meets
    // when. The other watch's changes are checked without waiting; the server's are waited for.
    MpdPlayingWatch watch(quick(m_mpd.socket().toUtf8(), 0), when, &other);
    watch.start();

    // Nothing plays anywhere; then the other players, then the server.
    QVERIFY(!watch.isSatisfied());
    other.set(true);
    QVERIFY(watch.isSatisfied());
    other.set(false);
    QVERIFY(!watch.isSatisfied());
    QVERIFY(m_mpd.mpc({ QStringLiteral("play") }));
    QTRY_VERIFY_WITH_TIMEOUT(watch.isSatisfied(), Patience);
    QVERIFY(m_mpd.mpc({ QStringLiteral("pause") }));
    QTRY_COMPARE_WITH_TIMEOUT(watch.isSatisfied(), whilePaused, Patience);
    QVERIFY(m_mpd.mpc({ QStringLiteral("play") }));
    QTRY_VERIFY_WITH_TIMEOUT(watch.isSatisfied(), Patience);

    // A server that stops answering plays nothing.
    m_mpd.freeze();
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isSatisfied(), Patience);
    m_mpd.thaw();
    QTRY_VERIFY_WITH_TIMEOUT(watch.isSatisfied(), Patience);
    QVERIFY(m_mpd.mpc({ QStringLiteral("stop") }));
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isSatisfied(), Patience);
}

QTEST_GUILESS_MAIN(TestMpd)
#include "tst_mpd.moc"
