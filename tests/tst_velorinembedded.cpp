// SPDX-License-Identifier: MIT
// The saver inside a host's window: the host keeps the input, the player link runs as in the
// saver's own window, a silent player hands over to nothing, a second copy stays quiet, and the
// layout follows the host window's size.
#include "colour.h"
#include "saverfixture.h"
#include "settingsstore.h"
#include "textfield.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

using Kind = PlayerMessages::Request::Kind;

const QString AttachReceive = QStringLiteral("attach cdjr %1 1 1 0").arg(DeviceType::Receive);

const QStringList LinkAtLoad = {
    AttachReceive,
    QStringLiteral("attach cdj %1 1 1 0").arg(DeviceType::Transmit),
    QStringLiteral("send cdj ") + requestText(Kind::NotifyItem, true),
    QStringLiteral("send cdj ") + requestText(Kind::NotifyTimecode, true),
    QStringLiteral("send cdj ") + requestText(Kind::Echo),
};

// An item without a picture, as a player announces it.
QString song()
{
    PlayerMessages::Item item;
    item.album = QStringLiteral("CD");
    item.artist = QStringLiteral("Artist");
    item.title = QStringLiteral("Song");
    item.totalTime = QStringLiteral("3:00");
    return PlayerMessages::playingMessage(item);
}

// Loaded and shown at size as a host would have it, without a host: the window stands alone.
void load(Velorin &window, QSize size = QSize(800, 600))
{
    window.setEmbedded();
    window.Form_Load();
    window.resize(size);
    window.show();
    window.Form_Activate();
}

}

class TestVelorinEmbedded : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linkAsInOwnWindow();
    void inputIsTheHosts();
    void silentPlayerStartsNoFallback();
    void secondCopyShowsOnlyTheBackground_data();
    void secondCopyShowsOnlyTheBackground();
    void layoutFollowsTheHostWindow();
};

void TestVelorinEmbedded::linkAsInOwnWindow()
{
    SaverFixture f;
    {
        Velorin window(f.platform());
        load(window);
        QCOMPARE(f.link.calls, LinkAtLoad);
        QVERIFY(!window.isSecondCopy());
        f.link.raise(QStringLiteral("cdjr"), song());
        QCOMPARE(window.Title->caption(), QStringLiteral("Song"));
        f.link.calls.clear();
    }
    QCOMPARE(f.link.calls,
             QStringList({ QStringLiteral("send cdj ") + requestText(Kind::NotifyItem, false),
                           QStringLiteral("send cdj ") + requestText(Kind::NotifyTimecode, false),
                           QStringLiteral("detach cdj"), QStringLiteral("detach cdjr") }));
}

void TestVelorinEmbedded::inputIsTheHosts()
{
    SaverFixture f;
    Velorin window(f.platform());
    QSignalSpy ended(&window, &Velorin::ended);
    load(window);
    f.link.sent.clear();
    QCOMPARE(window.cursorCount(), 0);
    QVERIFY(window.testAttribute(Qt::WA_TransparentForMouseEvents)
            || window.windowFlags().testFlag(Qt::WindowTransparentForInput));

    // The remote keys send nothing, and nothing ends the run but the host.
    QTest::keyClick(&window, Qt::Key_3, Qt::KeypadModifier);
    QTest::keyClick(&window, Qt::Key_Q);
    window.Form_KeyDown(13, 0);
    window.Form_Click();
    window.Form_MouseMove(0, 0, 100, 100);
    window.Form_MouseMove(0, 0, 900, 900);
    QVERIFY(f.link.sent.isEmpty());
    QCOMPARE(ended.count(), 0);
    QVERIFY(window.isVisible());

    window.Form_Unload();
    QCOMPARE(window.cursorCount(), 0);
}

void TestVelorinEmbedded::silentPlayerStartsNoFallback()
{
    SaverFixture f;
    const QString path = f.dir.filePath(QStringLiteral("other saver"));
    QFile program(path);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::Name, QStringLiteral("other saver"));
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::FullPath, path);

    Velorin window(f.platform());
    QSignalSpy ended(&window, &Velorin::ended);
    load(window);
    f.link.raise(QStringLiteral("cdjr"), song());
    f.link.sent.clear();
    for (int tick = 0; tick < 3; ++tick)
        window.tmrNotify_Timer();

    QVERIFY(f.launcher.started.isEmpty());
    QCOMPARE(ended.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(window.Title->caption(), QStringLiteral("Song"));
    // It keeps asking, so a player that comes back is found.
    QCOMPARE(f.link.sent, QStringList(3, requestText(Kind::Echo)));
    // The answer asks for the notifications again.
    f.link.sent.clear();
    f.link.raise(QStringLiteral("cdjr"), PlayerMessages::echoReply());
    QVERIFY(f.link.sent.contains(requestText(Kind::NotifyItem, true)));
}

void TestVelorinEmbedded::secondCopyShowsOnlyTheBackground_data()
{
    QTest::addColumn<int>("freeAfter"); // the tries after which the other copy is gone; 0: never
    QTest::newRow("heldThroughout") << 0;
    QTest::newRow("freedAtTheThirdTry") << 3;
    QTest::newRow("freedAtTheLastTry") << 10;
}

// A second copy shows the background alone and sends nothing, not even at its end; it tries the
// devices each second for 10 seconds, and one that gets them is a first copy from then on.
void TestVelorinEmbedded::secondCopyShowsOnlyTheBackground()
{
    QFETCH(int, freeAfter);
    SaverFixture f;
    f.settings.save(SettingsKeys::ColourSection, SettingsKeys::Background,
                    Colour::toText(0x00003300));
    f.link.attachFailures.insert(QStringLiteral("cdjr"),
                                 { DeviceErrorCode::DeviceBusy, QStringLiteral("Device busy") });
    {
        Velorin window(f.platform());
        QSignalSpy ended(&window, &Velorin::ended);
        load(window);
        QVERIFY(window.isSecondCopy());
        QVERIFY(window.isVisible());
        QCOMPARE(window.palette().color(QPalette::Window), Colour::resolve(0x00003300));
        for (QWidget *shown : window.findChildren<QWidget *>())
            QVERIFY2(!shown->isVisible(), qPrintable(shown->objectName()));
        window.tmrNotify_Timer();
        QVERIFY(!window.tmrNotify.isActive());
        QCOMPARE(window.deviceRetry.interval(), 1000);

        for (int tries = 1; window.deviceRetry.isActive(); ++tries) {
            QVERIFY(tries <= 10);
            if (tries == freeAfter)
                f.link.attachFailures.clear();
            QVERIFY(QMetaObject::invokeMethod(&window.deviceRetry, "timeout"));
        }
        QCOMPARE(f.link.calls.count(AttachReceive), 1 + (freeAfter ? freeAfter : 10));
        QCOMPARE(ended.count(), 0);
        if (freeAfter) {
            QVERIFY(!window.isSecondCopy());
            QCOMPARE(f.link.calls.mid(freeAfter), LinkAtLoad);
            QVERIFY(window.tmrNotify.isActive());
            f.link.raise(QStringLiteral("cdjr"), song());
            QCOMPARE(window.Title->caption(), QStringLiteral("Song"));
            QVERIFY(window.Title->isVisible());
            window.Form_Unload();
            QVERIFY(f.link.calls.contains(QStringLiteral("detach cdjr")));
        } else {
            QVERIFY(window.isSecondCopy());
            window.Form_Unload();
        }
    }
    if (freeAfter)
        return;
    // Above all, nothing at exit: "[off]" would silence the first copy's player.
    QCOMPARE(f.link.calls, QStringList(11, AttachReceive));
    QVERIFY(f.launcher.started.isEmpty());
}

void TestVelorinEmbedded::layoutFollowsTheHostWindow()
{
    // The reference: the saver's own window, activated once at each size.
    QHash<int, QRect> expected;
    for (const int width : { 640, 1280 }) {
        SaverFixture own;
        Velorin window(own.platform());
        window.Form_Load();
        window.resize(width, width * 3 / 4);
        window.show();
        window.Form_Activate();
        expected.insert(width, window.Title->geometry());
        window.Form_Unload();
    }

    SaverFixture f;
    Velorin window(f.platform());
    load(window, QSize(640, 480));
    QCOMPARE(window.Title->geometry(), expected.value(640));
    window.setDisplaySize(QSize(1280, 960));
    QCOMPARE(window.size(), QSize(1280, 960));
    QCOMPARE(window.Title->geometry(), expected.value(1280));
    // Back and forth without drift.
    window.setDisplaySize(QSize(640, 480));
    window.setDisplaySize(QSize(1280, 960));
    window.setDisplaySize(QSize(640, 480));
    QCOMPARE(window.Title->geometry(), expected.value(640));
}

QTEST_MAIN(TestVelorinEmbedded)
#include "tst_velorinembedded.moc"
