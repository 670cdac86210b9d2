// SPDX-License-Identifier: MIT
// The saver window handling the player's messages: fields, pictures, the requests it sends,
// the failure rule, and the wait before a refused request is sent again.
#include "colour.h"
#include "keycodes.h"
#include "picturefield.h"
#include "saverfixture.h"
#include "textfield.h"

#include <QFile>

#include <QSignalSpy>
#include <QTest>

namespace {

using Kind = PlayerMessages::Request::Kind;
const QString cdjr = QStringLiteral("cdjr");
const QString getPointer = requestText(Kind::GetPointer);
const QString waiting = QStringLiteral("Waiting for music");

QString playing(const QString &title, const QString &picturePath)
{
    PlayerMessages::Item item;
    item.album = QStringLiteral("Blue & Green");
    item.artist = QStringLiteral("Joni");
    item.title = title;
    item.totalTime = QStringLiteral("4:00");
    item.picturePath = picturePath;
    return PlayerMessages::playingMessage(item);
}

QImage solid(QColor colour)
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// A window that has loaded and shows earlier texts in the fields a new item resets.
struct Running
{
    SaverFixture f;
    Velorin window { f.platform() };

    Running()
    {
        window.Form_Load();
        window.show();
        window.TotalTime->setCaption(QStringLiteral("old total"));
        window.Time->setCaption(QStringLiteral("old time"));
        window.NextUp->setCaption(QStringLiteral("old next"));
        f.link.sent.clear();
        f.link.calls.clear();
    }
};

}

class TestVelorinMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newItemFillsTheDisplayAndFetchesTheNext();
    void pictureChoice_data();
    void pictureChoice();
    void eventsWaitTheirTurn();
    void newerItemCutsShortOneWaitingForItsPicture();
    void ticksDoNotPileUpDuringAWait();
    void refusedRequestIsRetriedAfterThePause();
    void inputEndsTheSaverDuringAWait();
    void otherDeviceChangesNothing();
    void malformedItemCutsNothingShort();
    void playbackStateShows_data();
    void playbackStateShows();
    void failedPictureSaysWhyOnce();
    void itemChangesWhole_data();
    void itemChangesWhole();
    void waitingForMusic();
    void noPictureShowsTheBackground();
    void pictureExpectedBeforeAChange_data();
    void pictureExpectedBeforeAChange();
};

void TestVelorinMessages::newItemFillsTheDisplayAndFetchesTheNext()
{
    Running r;
    r.f.link.raise(cdjr, playing(QStringLiteral("Rock & Roll"), QStringLiteral("/c/R&B.jpg")));

    // The player's path, not the doubled text, names the file.
    QCOMPARE(r.f.pictures.requests, QStringList { QStringLiteral("/c/R&B.jpg") });
    QCOMPARE(r.f.pictures.requestedSize, r.window.CDImage->size());
    QVERIFY(r.window.isWaiting());
    // The texts wait for their picture, to show with it.
    QCOMPARE(r.window.Title->text(), waiting);

    r.f.pictures.finish(true, solid(Qt::red));
    QCOMPARE(r.window.CDImage->picture().pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(r.window.Title->text(), QStringLiteral("Rock & Roll"));
    QCOMPARE(r.window.Album->text(), QStringLiteral("Blue & Green"));
    QCOMPARE(r.window.Artist->text(), QStringLiteral("Joni"));
    QCOMPARE(r.window.TotalTime->text(), QStringLiteral("4:00"));
    QCOMPARE(r.window.NextUp->text(), QString());
    QCOMPARE(r.window.Time->text(), QString());
    QCOMPARE(r.f.link.sent, QStringList { getPointer });

    r.f.link.raise(cdjr, PlayerMessages::pointerMessage(5));
    QCOMPARE(r.f.link.sent.last(), requestText(Kind::GetItem, false, 6));
    PlayerMessages::Item next;
    next.album = QStringLiteral("Blue");
    next.artist = QStringLiteral("Joni");
    next.title = QStringLiteral("A&B");
    next.totalTime = QStringLiteral("3:00");
    r.f.link.raise(cdjr, PlayerMessages::itemMessage(6, next));
    QCOMPARE(r.window.NextUp->text(), QStringLiteral("Next: A&B by Joni on Blue"));
    r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("0:01")));
    QCOMPARE(r.window.Time->text(), QStringLiteral("0:01"));
}

void TestVelorinMessages::pictureChoice_data()
{
    QTest::addColumn<QString>("slot5");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QList<bool>>("loads"); // how each requested load ends
    QTest::addColumn<bool>("isShown"); // the loaded picture shows; otherwise none does

    const QString cover = QStringLiteral("/a.gif");
    const QString missing = QStringLiteral("/missing.jpg");
    const QString name = QStringLiteral("d.bmp");
    const QString path = QStringLiteral("/d.bmp");
    QTest::newRow("named") << cover << name << path << QStringList { cover } << QList { true }
                           << true;
    QTest::newRow("namedFailsToDefault") << missing << name << path << QStringList { missing, path }
                                         << QList { false, true } << true;
    QTest::newRow("namedFailsWithoutDefault")
        << missing << QString() << path << QStringList { missing } << QList { false } << false;
    QTest::newRow("namedAndDefaultFail") << missing << name << path << QStringList { missing, path }
                                         << QList { false, false } << false;
    QTest::newRow("default") << QString() << name << path << QStringList { path } << QList { true }
                             << true;
    // An item without a picture never keeps the one before it.
    QTest::newRow("none") << QString() << QString() << path << QStringList() << QList<bool>()
                          << false;
    // A default named without a path is an empty picture.
    QTest::newRow("defaultWithoutPath")
        << QString() << name << QString() << QStringList() << QList<bool>() << false;
}

// Whatever becomes of the picture, the rest of the item's update happens and the next item is
// asked for.
void TestVelorinMessages::pictureChoice()
{
    QFETCH(QString, slot5);
    QFETCH(QString, storedName);
    QFETCH(QString, storedPath);
    QFETCH(QStringList, requests);
    QFETCH(QList<bool>, loads);
    QFETCH(bool, isShown);
    Running r;
    r.f.settings.save(SettingsKeys::PictureSection, SettingsKeys::Name, storedName);
    r.f.settings.save(SettingsKeys::PictureSection, SettingsKeys::FullPath, storedPath);
    r.window.CDImage->setPicture(solid(Qt::blue));

    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), slot5));
    for (bool ok : loads) {
        QVERIFY(r.window.isWaiting());
        r.f.pictures.finish(ok, ok ? solid(Qt::green) : QImage());
    }
    QCOMPARE(r.f.pictures.requests, requests);
    QVERIFY(!r.window.isWaiting());
    if (isShown)
        QCOMPARE(r.window.CDImage->picture().pixelColor(0, 0), QColor(Qt::green));
    else
        QVERIFY(r.window.CDImage->picture().isNull());
    QCOMPARE(r.window.Title->text(), QStringLiteral("Song"));
    QCOMPARE(r.window.TotalTime->text(), QStringLiteral("4:00"));
    QCOMPARE(r.window.Time->text(), QString());
    QCOMPARE(r.window.NextUp->text(), QString());
    QCOMPARE(r.f.link.sent, QStringList { getPointer });
}

// A second item while the first waits for its picture: the first decode is stopped and none of
// the first item's later steps run; the second is handled whole.
void TestVelorinMessages::newerItemCutsShortOneWaitingForItsPicture()
{
    Running r;
    r.f.link.raise(cdjr, playing(QStringLiteral("First"), QStringLiteral("/first.jpg")));
    QVERIFY(r.f.pictures.isLoading);
    r.f.link.raise(cdjr, playing(QStringLiteral("Second"), QStringLiteral("/second.jpg")));
    QCOMPARE(r.f.pictures.requests,
             QStringList({ QStringLiteral("/first.jpg"), QStringLiteral("/second.jpg") }));
    QCOMPARE(r.window.Title->text(), waiting);
    QVERIFY(r.f.link.sent.isEmpty());

    r.f.pictures.finish(true, solid(Qt::green));
    QCOMPARE(r.window.Title->text(), QStringLiteral("Second"));
    QCOMPARE(r.window.CDImage->picture().pixelColor(0, 0), QColor(Qt::green));
    QCOMPARE(r.window.TotalTime->text(), QStringLiteral("4:00"));
    QCOMPARE(r.f.link.sent, QStringList { getPointer });
    QVERIFY(!r.window.isWaiting());
}

// While one message waits for its picture, later messages and ticks queue behind it and are
// then handled in the order they came.
void TestVelorinMessages::eventsWaitTheirTurn()
{
    Running r;
    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), QStringLiteral("/a.jpg")));
    r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("0:05")));
    r.f.link.raise(cdjr, PlayerMessages::echoReply());
    QCOMPARE(r.window.Time->text(), QStringLiteral("old time"));
    QVERIFY(!r.window.echoSeen());

    r.f.pictures.finish(true, solid(Qt::red));
    QCOMPARE(r.window.Time->text(), QStringLiteral("0:05"));
    QVERIFY(r.window.echoSeen());
}

// Ticks that come due while a message waits run once when it is done: two back to back would
// send the echo and then, before any answer could come, hand over to the fallback.
void TestVelorinMessages::ticksDoNotPileUpDuringAWait()
{
    Running r;
    const QString fallback = r.f.dir.filePath(QStringLiteral("fallback"));
    QFile program(fallback);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    r.f.settings.save(SettingsKeys::SaverSection, SettingsKeys::Name, QStringLiteral("fallback"));
    r.f.settings.save(SettingsKeys::SaverSection, SettingsKeys::FullPath, fallback);

    r.f.link.raise(cdjr, PlayerMessages::echoReply());
    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), QStringLiteral("/a.jpg")));
    QVERIFY(r.window.isWaiting());
    for (int i = 0; i < 3; ++i)
        QVERIFY(QMetaObject::invokeMethod(&r.window.tmrNotify, "timeout"));
    r.f.pictures.finish(true, solid(Qt::red));

    QCOMPARE(r.f.link.sent.count(requestText(Kind::Echo)), 1);
    QVERIFY(r.f.launcher.started.isEmpty());
    QVERIFY(r.window.isVisible());
}

void TestVelorinMessages::refusedRequestIsRetriedAfterThePause()
{
    Running r;
    r.window.setRetryInterval(10);
    const DeviceStatus denied { DeviceErrorCode::PermissionDenied,
                                QStringLiteral("Permission denied") };
    r.f.link.refusals = { denied, denied };

    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), QString()));
    QCOMPARE(r.window.NextUp->text(), QStringLiteral("Permission denied"));
    QVERIFY(r.window.isWaiting());
    r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("0:07")));
    QCOMPARE(r.window.Time->text(), QString());

    QTRY_COMPARE(r.f.link.sent, QStringList { getPointer });
    QCOMPARE(r.f.link.calls.count(QStringLiteral("send cdj ") + getPointer), 3);
    QTRY_COMPARE(r.window.Time->text(), QStringLiteral("0:07"));
    // The failure text stays until the next item is named.
    QCOMPARE(r.window.NextUp->text(), QStringLiteral("Permission denied"));
}

void TestVelorinMessages::inputEndsTheSaverDuringAWait()
{
    Running r;
    const DeviceStatus denied { DeviceErrorCode::PermissionDenied,
                                QStringLiteral("Permission denied") };
    r.f.link.refusals = QList<DeviceStatus>(5, denied);
    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), QString()));
    QVERIFY(r.window.isWaiting());
    QSignalSpy ended(&r.window, &Velorin::ended);

    QTest::keyClick(&r.window, Qt::Key_Space);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!r.window.isVisible());
    QVERIFY(r.f.link.calls.contains(QStringLiteral("detach cdjr")));
}

void TestVelorinMessages::otherDeviceChangesNothing()
{
    Running r;
    r.f.link.raise(QStringLiteral("cdj"),
                   playing(QStringLiteral("Song"), QStringLiteral("/a.jpg")));
    QCOMPARE(r.window.Title->text(), waiting);
    QVERIFY(r.f.pictures.requests.isEmpty());
    QVERIFY(r.f.link.calls.isEmpty());
}

// A text that merely begins like an item is none: the item waiting for its cover is finished
// as it was, and the cover and the total time shown are its own.
void TestVelorinMessages::malformedItemCutsNothingShort()
{
    Running r;
    r.f.link.raise(cdjr, playing(QStringLiteral("First"), QStringLiteral("/first.jpg")));
    r.f.link.raise(cdjr,
                   PlayerMessages::format(PlayerMessages::Message::Kind::Playing).prefix
                       + QStringLiteral("[x]"));
    QVERIFY(r.f.pictures.isLoading);
    r.f.pictures.finish(true, solid(Qt::green));
    QCOMPARE(r.window.CDImage->picture().pixelColor(0, 0), QColor(Qt::green));
    QCOMPARE(r.window.Title->text(), QStringLiteral("First"));
    QCOMPARE(r.window.TotalTime->text(), QStringLiteral("4:00"));
    QCOMPARE(r.f.link.sent, QStringList { getPointer });
    QVERIFY(!r.window.isWaiting());
}

void TestVelorinMessages::playbackStateShows_data()
{
    using Look = Velorin::Look;
    // A state the player says, "gone": a tick finds no reply (the watchdog's 10 seconds gone by),
    // "reply": an echo reply, "time": 0:05 arrives.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("look");
    QTest::addColumn<bool>("isDimmed");
    QTest::addColumn<QString>("time"); // the elapsed time shown
    QTest::addColumn<bool>("blinks");

    const QString elapsed = QStringLiteral("1:23");
    const QString zero = QStringLiteral("0:00");
    QTest::newRow("neverSaid") << QStringList() << int(Look::Playing) << false << elapsed << false;
    QTest::newRow("playing") << QStringList { QStringLiteral("playing") } << int(Look::Playing)
                             << false << elapsed << false;
    QTest::newRow("paused") << QStringList { QStringLiteral("paused") } << int(Look::Paused)
                            << false << elapsed << true;
    QTest::newRow("stopped") << QStringList { QStringLiteral("stopped") } << int(Look::Stopped)
                             << true << zero << false;
    QTest::newRow("stoppedHoldsZero")
        << QStringList { QStringLiteral("stopped"), QStringLiteral("time") } << int(Look::Stopped)
        << true << zero << false;
    QTest::newRow("stoppedThenPlaying")
        << QStringList { QStringLiteral("stopped"), QStringLiteral("playing") }
        << int(Look::Playing) << false << elapsed << false;
    QTest::newRow("gone") << QStringList { QStringLiteral("gone") } << int(Look::Gone) << true
                          << elapsed << false;
    QTest::newRow("pausedThenGone")
        << QStringList { QStringLiteral("paused"), QStringLiteral("gone") } << int(Look::Gone)
        << true << elapsed << false;
    QTest::newRow("goneThenReply")
        << QStringList { QStringLiteral("gone"), QStringLiteral("reply") } << int(Look::Playing)
        << false << elapsed << false;
    QTest::newRow("pausedGoneReply")
        << QStringList { QStringLiteral("paused"), QStringLiteral("gone"), QStringLiteral("reply") }
        << int(Look::Paused) << false << elapsed << true;
    // A player that answers no echo while stopped: 22 seconds of stop are two silent ticks, and
    // playing again shows at once, without waiting for the next tick's reply.
    QTest::newRow("stoppedLongThenPlaying")
        << QStringList { QStringLiteral("stopped"), QStringLiteral("gone"), QStringLiteral("gone"),
                         QStringLiteral("playing") }
        << int(Look::Playing) << false << elapsed << false;
    QTest::newRow("stoppedThenGone")
        << QStringList { QStringLiteral("stopped"), QStringLiteral("gone") } << int(Look::Gone)
        << true << zero << false;
    QTest::newRow("stoppedGoneTime")
        << QStringList { QStringLiteral("stopped"), QStringLiteral("gone"), QStringLiteral("time") }
        << int(Look::Stopped) << true << zero << false;
    QTest::newRow("goneThenTime") << QStringList { QStringLiteral("gone"), QStringLiteral("time") }
                                  << int(Look::Playing) << false << QStringLiteral("0:05") << false;
    // Brought back by a message, gone again at the next silent tick, with the time last shown.
    QTest::newRow("goneTimeGone") << QStringList { QStringLiteral("gone"), QStringLiteral("time"),
                                                   QStringLiteral("gone") }
                                  << int(Look::Gone) << true << QStringLiteral("0:05") << false;
    QTest::newRow("goneThenPaused")
        << QStringList { QStringLiteral("gone"), QStringLiteral("paused") } << int(Look::Paused)
        << false << elapsed << true;
}

// What each playback state and a gone player look like: the same fields in the same places, the
// stored colours untouched, drawn dimmed or blinking.
void TestVelorinMessages::playbackStateShows()
{
    QFETCH(QStringList, steps);
    QFETCH(int, look);
    QFETCH(bool, isDimmed);
    QFETCH(QString, time);
    QFETCH(bool, blinks);
    using PlayerMessages::PlaybackState;
    const QHash<QString, PlaybackState> states
        = { { QStringLiteral("playing"), PlaybackState::Playing },
            { QStringLiteral("paused"), PlaybackState::Paused },
            { QStringLiteral("stopped"), PlaybackState::Stopped } };
    Running r;
    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), QString()));
    r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("1:23")));
    r.f.pictures.requests.clear();
    r.window.CDImage->setPicture(solid(Qt::red));
    const qint32 storedFore = r.window.Title->foreColour();
    for (const QString &step : steps) {
        if (states.contains(step))
            r.f.link.raise(cdjr, PlayerMessages::stateMessage(states.value(step)));
        else if (step == QLatin1String("gone"))
            r.window.tmrNotify_Timer();
        else if (step == QLatin1String("reply"))
            r.f.link.raise(cdjr, PlayerMessages::echoReply());
        else if (step == QLatin1String("time"))
            r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("0:05")));
    }

    QCOMPARE(int(r.window.look()), look);
    QCOMPARE(r.window.Title->text(), QStringLiteral("Song"));
    QCOMPARE(r.window.TotalTime->text(), QStringLiteral("4:00"));
    QCOMPARE(r.window.Time->text(), time);
    QCOMPARE(r.window.CDImage->picture().pixelColor(0, 0), QColor(Qt::red));
    for (TextField *field : { r.window.Title, r.window.Album, r.window.Artist, r.window.Time,
                              r.window.TotalTime, r.window.NextUp }) {
        QCOMPARE(field->isDimmed(), isDimmed);
        const QColor fore = field->palette().color(QPalette::WindowText);
        const QColor back = field->palette().color(QPalette::Window);
        QCOMPARE(field->drawnColour(), isDimmed ? Colour::halfway(fore, back) : fore);
    }
    QCOMPARE(r.window.CDImage->isDimmed(), isDimmed);
    QCOMPARE(r.window.Title->foreColour(), storedFore);

    // Half a second shown, half a second hidden; otherwise always shown.
    QVERIFY(!r.window.Time->isHidden());
    QCOMPARE(r.window.tmrBlink.isActive(), blinks);
    r.window.tmrBlink_Timer();
    QCOMPARE(r.window.Time->isHidden(), blinks);
    r.window.tmrBlink_Timer();
    QVERIFY(!r.window.Time->isHidden());
    QCOMPARE(r.window.tmrBlink.interval(), 500);
}

// A picture that fails is named once with the loader's reason, however often the player names
// it, also when bad pictures take turns; the chain goes on to the default picture as before.
void TestVelorinMessages::failedPictureSaysWhyOnce()
{
    Running r;
    r.f.settings.save(SettingsKeys::PictureSection, SettingsKeys::Name, QStringLiteral("d.bmp"));
    r.f.settings.save(SettingsKeys::PictureSection, SettingsKeys::FullPath,
                      QStringLiteral("/d.bmp"));
    r.f.pictures.error = QStringLiteral("not a picture");
    for (const char *path : { "/a.jpg", "/b.jpg", "/d.bmp" })
        QTest::ignoreMessage(
            QtWarningMsg, QByteArray("the picture ") + path + " could not be shown: not a picture");
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    for (int i = 0; i < 4; ++i) {
        r.f.link.raise(cdjr,
                       playing(QString::number(i),
                               i % 2 ? QStringLiteral("/b.jpg") : QStringLiteral("/a.jpg")));
        r.f.pictures.finish(false);
        QVERIFY(r.f.pictures.isLoading);
        r.f.pictures.finish(false);
        QVERIFY(!r.window.isWaiting());
    }
    QCOMPARE(r.f.pictures.requests.size(), 8);
    QCOMPARE(r.f.link.sent, QStringList(4, getPointer));
}

void TestVelorinMessages::itemChangesWhole_data()
{
    QTest::addColumn<QString>("title"); // of the second item; the first is "First"
    QTest::addColumn<bool>("isSlow"); // its picture comes only after the picture wait
    QTest::addColumn<bool>("isSameTexts");

    QTest::newRow("fastAfterFast") << QStringLiteral("Second") << false << false;
    QTest::newRow("slowAfterFast") << QStringLiteral("Second") << true << false;
    // The player sends its item again with a cover it found late.
    QTest::newRow("lateCover") << QStringLiteral("First") << false << true;
    QTest::newRow("slowLateCover") << QStringLiteral("First") << true << true;
}

// The previous item's picture never stands beside the next item's texts: they wait for their
// own, and past the wait they show with none. The same item with a new picture changes only the
// picture.
void TestVelorinMessages::itemChangesWhole()
{
    QFETCH(QString, title);
    QFETCH(bool, isSlow);
    QFETCH(bool, isSameTexts);
    Running r;
    r.f.link.raise(cdjr, playing(QStringLiteral("First"), QStringLiteral("/first.jpg")));
    r.f.pictures.finish(true, solid(Qt::red));
    r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("1:23")));
    r.f.link.raise(cdjr, PlayerMessages::pointerMessage(1));
    r.f.link.raise(cdjr, PlayerMessages::itemMessage(2, PlayerMessages::Item()));
    const QString nextUp = r.window.NextUp->text();
    QVERIFY(!nextUp.isEmpty());
    r.f.link.sent.clear();

    r.f.link.raise(cdjr, playing(title, QStringLiteral("/second.jpg")));
    // Until its picture comes, the display is the first item's, whole.
    QCOMPARE(r.window.Title->text(), QStringLiteral("First"));
    QCOMPARE(r.window.CDImage->picture().pixelColor(0, 0), QColor(Qt::red));
    if (isSlow) {
        QTRY_VERIFY(!r.window.isWaiting());
        QCOMPARE(r.window.Title->text(), title);
        // The first item's picture is taken away from new texts; an item's own one stays.
        QCOMPARE(r.window.CDImage->picture().isNull(), !isSameTexts);
        QVERIFY(r.f.pictures.isLoading);
        // Later messages no longer wait for it.
        r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("0:01")));
        QCOMPARE(r.window.Time->text(), QStringLiteral("0:01"));
    }
    r.f.pictures.finish(true, solid(Qt::green));
    QCOMPARE(r.window.Title->text(), title);
    QCOMPARE(r.window.CDImage->picture().pixelColor(0, 0), QColor(Qt::green));
    QVERIFY(!r.window.isWaiting());
    if (isSameTexts) {
        QCOMPARE(r.window.Time->text(), isSlow ? QStringLiteral("0:01") : QStringLiteral("1:23"));
        QCOMPARE(r.window.NextUp->text(), nextUp);
        QVERIFY(r.f.link.sent.isEmpty());
    } else {
        QCOMPARE(r.window.NextUp->text(), QString());
        QCOMPARE(r.f.link.sent, QStringList { getPointer });
    }
}

// Before a player names its first item, the title field says that the saver waits, dimmed and
// steady, and nothing else shows: not a time, not a stopped 0:00, not a gone player's.
void TestVelorinMessages::waitingForMusic()
{
    Running r;
    r.window.TotalTime->setCaption(QString());
    r.window.Time->setCaption(QString());
    r.window.NextUp->setCaption(QString());
    const auto isWaitingShown = [&r] {
        if (r.window.look() != Velorin::Look::Waiting || r.window.Title->text() != waiting
            || !r.window.Title->isDimmed() || r.window.tmrBlink.isActive())
            return false;
        for (TextField *other : { r.window.Album, r.window.Artist, r.window.Time,
                                  r.window.TotalTime, r.window.NextUp }) {
            if (!other->text().isEmpty())
                return false;
        }
        return r.window.CDImage->picture().isNull();
    };
    QVERIFY(isWaitingShown());
    r.window.tmrNotify_Timer();
    QVERIFY(isWaitingShown());
    for (auto state :
         { PlayerMessages::PlaybackState::Stopped, PlayerMessages::PlaybackState::Paused }) {
        r.f.link.raise(cdjr, PlayerMessages::stateMessage(state));
        r.f.link.raise(cdjr, PlayerMessages::timeMessage(QStringLiteral("0:05")));
        QVERIFY(isWaitingShown());
    }
    r.f.link.raise(cdjr, PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Playing));
    QVERIFY(isWaitingShown());
    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), QString()));
    QCOMPARE(r.window.look(), Velorin::Look::Playing);
    QCOMPARE(r.window.Title->text(), QStringLiteral("Song"));
    QVERIFY(!r.window.Title->isDimmed());
}

void TestVelorinMessages::pictureExpectedBeforeAChange_data()
{
    QTest::addColumn<QString>("time"); // elapsed time of the 4:00 item; empty: none sent
    QTest::addColumn<int>("key"); // a remote key pressed then; 0: none
    QTest::addColumn<QList<int>>("expected"); // expectSoon() calls, in seconds
    QTest::newRow("early") << QStringLiteral("3:54") << 0 << QList<int>();
    QTest::newRow("fiveLeft") << QStringLiteral("3:55") << 0 << QList<int> { 5 };
    QTest::newRow("atEnd") << QStringLiteral("4:00") << 0 << QList<int> { 0 };
    QTest::newRow("pastEnd") << QStringLiteral("4:01") << 0 << QList<int>();
    QTest::newRow("notATime") << QStringLiteral("abc") << 0 << QList<int>();
    QTest::newRow("next") << QString() << KeyCodes::Keypad3 << QList<int> { 2 };
    QTest::newRow("previous") << QString() << KeyCodes::Keypad1 << QList<int> { 2 };
    QTest::newRow("play") << QString() << KeyCodes::Enter << QList<int> { 2 };
    QTest::newRow("stop") << QString() << KeyCodes::Keypad0 << QList<int>();
}

// In an item's last seconds, and after a key that changes the item, the loader hears that a
// picture is near.
void TestVelorinMessages::pictureExpectedBeforeAChange()
{
    QFETCH(QString, time);
    QFETCH(int, key);
    QFETCH(QList<int>, expected);
    Running r;
    r.f.link.raise(cdjr, playing(QStringLiteral("Song"), QString()));
    QVERIFY(!r.window.isWaiting());
    if (!time.isEmpty())
        r.f.link.raise(cdjr, PlayerMessages::timeMessage(time));
    if (key != 0)
        r.window.Form_KeyDown(key, 0);
    QList<int> seconds;
    for (std::chrono::milliseconds within : std::as_const(r.f.pictures.expected))
        seconds << int(std::chrono::duration_cast<std::chrono::seconds>(within).count());
    QCOMPARE(seconds, expected);
}

// Where an item has no picture, nothing is drawn in its place: the background shows through,
// bright or dimmed.
void TestVelorinMessages::noPictureShowsTheBackground()
{
    Running r;
    r.f.settings.save(SettingsKeys::ColourSection, SettingsKeys::Background,
                      Colour::toText(0x00804020));
    r.window.resize(640, 480);
    r.window.Form_Activate();
    const QColor background = Colour::resolve(0x00804020);
    r.f.link.raise(cdjr, playing(QStringLiteral("First"), QStringLiteral("/a.jpg")));
    r.f.pictures.finish(true, solid(Qt::red));
    QCOMPARE(r.window.grab().toImage().pixelColor(r.window.CDImage->geometry().center()),
             QColor(Qt::red));
    r.f.link.raise(cdjr, playing(QStringLiteral("Second"), QString()));
    QCOMPARE(r.window.grab().toImage().pixelColor(r.window.CDImage->geometry().center()),
             background);
    r.f.link.raise(cdjr, PlayerMessages::stateMessage(PlayerMessages::PlaybackState::Stopped));
    QCOMPARE(r.window.grab().toImage().pixelColor(r.window.CDImage->geometry().center()),
             background);
}

QTEST_MAIN(TestVelorinMessages)
#include "tst_velorinmessages.moc"
