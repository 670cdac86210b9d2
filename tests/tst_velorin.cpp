// SPDX-License-Identifier: MIT
// The saver window on the offscreen platform: layout and colours at activation, the player link
// (load, watchdog, fallback, unload).
#include "colour.h"
#include "layout.h"
#include "picturefield.h"
#include "processlauncher.h"
#include "saverfixture.h"
#include "settingsstore.h"
#include "textfield.h"
#include "velorin.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

namespace {

// Reads the colour of the palette's Window role, which these tests treat as the background a
// widget shows.
QColor shownBack(const QWidget *w)
{
    return w->palette().color(QPalette::Window);
}

// Reads the colour of the palette's WindowText role, which these tests treat as the text colour a
// widget is drawn in.
QColor shownFore(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText);
}

// Turns a stored colour value into the colour it is drawn in. A field can keep a symbolic value
// such as Colour::WindowBackground as its fore colour, and this lets the test compare that value
// with what the palette shows.
QColor resolved(qint32 value)
{
    return Colour::resolve(value);
}

// The window at the given size in twips, activated.
void activateAt(Velorin &window, float widthTwips, float heightTwips)
{
    // Twips become pixels as twips × logical dpi / TwipsPerInch, rounded. At 96 dpi, a width of
    // ten times TwipsPerInch gives 960 pixels. The resize comes first so that the activation below
    // lays out the fields for this size.
    window.resize(qRound(widthTwips * window.logicalDpiX() / Layout::TwipsPerInch),
                  qRound(heightTwips * window.logicalDpiY() / Layout::TwipsPerInch));
    // Activation is where layout and colours are applied, so every layout or colour check must
    // come after this call.
    window.Form_Activate();
}

using Kind = PlayerMessages::Request::Kind;
// Each request text is built once and compared with what the fake link records. The echo is the
// watchdog's probe. The On and Off texts switch the item and timecode notifications on and off.
const QString echo = requestText(Kind::Echo);
const QString itemOn = requestText(Kind::NotifyItem, true);
const QString timecodeOn = requestText(Kind::NotifyTimecode, true);
const QString itemOff = requestText(Kind::NotifyItem, false);
const QString timecodeOff = requestText(Kind::NotifyTimecode, false);

// The fake link records a send on the "cdj" device as "send cdj " followed by the message.
// Expected call lists are built the same way.
QString sentOnCdj(const QString &message)
{
    return QStringLiteral("send cdj ") + message;
}

// Scales a design geometry by the same factor on both axes, then converts it to pixels at the
// window's own logical dpi. This gives the rectangle a field should end up with at that screen
// size.
QRect designPixels(const QWidget &window, Layout::Geometry g, float factor)
{
    g = Layout::scale(g, { factor, factor });
    return Layout::toPixels(g, window.logicalDpiX(), window.logicalDpiY());
}

}

// Each slot builds its own SaverFixture and window, so no settings, link calls or launcher state
// carry over from one test to the next.
class TestVelorin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutFollowsScreenSize_data();
    void layoutFollowsScreenSize();
    void secondActivationChangesNothing();
    void designColoursWithoutStoredOnes();
    void storedColoursApply();
    void loadAttachesAndAsks();
    void watchdogConversation_data();
    void watchdogConversation();
    void fallbackStartsWhenNamesMatch_data();
    void fallbackStartsWhenNamesMatch();
    void handOverEndsOnlyOnceTakenOver_data();
    void handOverEndsOnlyOnceTakenOver();
    void fallbackRunsAsAProgramWithSlashS();
    void realFallbackDecidesTheEnd_data();
    void realFallbackDecidesTheEnd();
    void unloadWithdrawsAndDetaches();
};

void TestVelorin::layoutFollowsScreenSize_data()
{
    QTest::addColumn<float>("factor");
    QTest::newRow("designSize") << 1.0f;
    QTest::newRow("twice") << 2.0f;
}

void TestVelorin::layoutFollowsScreenSize()
{
    QFETCH(float, factor);
    SaverFixture f;
    Velorin window(f.platform());
    // A factor of 2 makes the window twice the design size in both directions. Every field's
    // rectangle and font size should then double.
    activateAt(window, Layout::DesignWidth * factor, Layout::DesignHeight * factor);

    struct Expected
    {
        QWidget *field;
        Layout::Geometry design;
    };
    // Design geometries are in twips: x, y, width, height, then point size. The picture field has
    // size 0, which skips the font check below.
    const Expected fields[] = {
        { window.Title, { 240, 120, 10455, 1455, 27.75f } },
        { window.Album, { 240, 1680, 10455, 615, 20.25f } },
        { window.CDImage, { 3000, 2400, 5175, 4455, 0 } },
        { window.Time, { 240, 4440, 2535, 1095, 36 } },
        { window.TotalTime, { 8160, 4440, 2535, 1095, 36 } },
        { window.Artist, { 240, 7200, 10455, 735, 20.25f } },
        { window.NextUp, { 240, 8040, 10455, 495, 15.75f } },
    };
    for (const Expected &e : fields) {
        // The comparison is exact, so the window must scale and round the same way designPixels
        // does.
        QCOMPARE(e.field->geometry(), designPixels(window, e.design, factor));
        // Font sizes scale with the factor. At twice the design size, the title's 27.75 points
        // become 55.5.
        if (e.design.fontSize > 0)
            QCOMPARE(e.field->font().pointSizeF(), qreal(e.design.fontSize * factor));
    }
    // Only the title is centred and wraps onto several lines. The album stays on one line, and the
    // next-up line is left-aligned.
    QCOMPARE(window.Title->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    QCOMPARE(window.NextUp->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QVERIFY(window.Title->wordWrap());
    QVERIFY(!window.Album->wordWrap());
}

void TestVelorin::secondActivationChangesNothing()
{
    SaverFixture f;
    Velorin window(f.platform());
    activateAt(window, Layout::DesignWidth * 2, Layout::DesignHeight * 2);
    const QRect title = window.Title->geometry();
    const int cursor = window.cursorCount();
    // A second activation at the same size must neither move fields nor hide the cursor again. The
    // count stays at the -1 left by the first activation.
    window.Form_Activate();
    QCOMPARE(window.Title->geometry(), title);
    QCOMPARE(window.cursorCount(), cursor);
    QCOMPARE(cursor, -1);
}

void TestVelorin::designColoursWithoutStoredOnes()
{
    SaverFixture f;
    Velorin window(f.platform());
    activateAt(window, Layout::DesignWidth, Layout::DesignHeight);

    // With nothing stored, the design colours apply. The background is black, the title is white,
    // and the next-up line is 255,128,128. Album, artist and both times keep
    // Colour::WindowBackground as their fore colour and show its resolved colour.
    QCOMPARE(shownBack(&window), QColor(Qt::black));
    QCOMPARE(shownFore(window.Title), QColor(Qt::white));
    for (TextField *field : { window.Title, window.Album, window.Artist, window.Time,
                              window.TotalTime, window.NextUp })
        QCOMPARE(shownBack(field), QColor(Qt::black));
    for (TextField *field : { window.Album, window.Artist, window.Time, window.TotalTime }) {
        QCOMPARE(field->foreColour(), Colour::WindowBackground);
        QCOMPARE(shownFore(field), resolved(Colour::WindowBackground));
    }
    QCOMPARE(shownFore(window.NextUp), QColor(255, 128, 128));
}

void TestVelorin::storedColoursApply()
{
    SaverFixture f;
    // Each key is held by reference to a SettingsKeys string, and each value is stored as text
    // through Colour::toText. Traced through the checks below, 0x000000FF shows as red 255 and
    // 0x00003300 as green 0x33, so the lowest byte is red.
    const struct
    {
        const QString &key;
        qint32 colour;
    } stored[] = {
        { SettingsKeys::Background, 0x00003300 },
        { SettingsKeys::Title, 0x000000FF },
        { SettingsKeys::CDTitle, 0x00010101 },
        { SettingsKeys::Artist, 0x00020202 },
        { SettingsKeys::Time, 0x00030303 },
        { SettingsKeys::TotalTime, 0x00040404 },
        { SettingsKeys::NextSong, Colour::system(8) },
    };
    // The colours are saved before the window exists, so they are in the settings whenever the
    // window reads them.
    for (const auto &s : stored)
        f.settings.save(SettingsKeys::ColourSection, s.key, Colour::toText(s.colour));

    Velorin window(f.platform());
    activateAt(window, Layout::DesignWidth, Layout::DesignHeight);

    QCOMPARE(shownBack(&window), QColor(0, 0x33, 0));
    for (TextField *field : { window.Title, window.Album, window.Artist, window.Time,
                              window.TotalTime, window.NextUp })
        QCOMPARE(shownBack(field), QColor(0, 0x33, 0));
    QCOMPARE(shownFore(window.Title), QColor(255, 0, 0));
    QCOMPARE(shownFore(window.Album), QColor(1, 1, 1));
    QCOMPARE(shownFore(window.Artist), QColor(2, 2, 2));
    QCOMPARE(shownFore(window.Time), QColor(3, 3, 3));
    QCOMPARE(shownFore(window.TotalTime), QColor(4, 4, 4));
    // A system colour stays symbolic in the field's fore colour rather than being stored as its
    // resolved value.
    QCOMPARE(window.NextUp->foreColour(), Colour::system(8));
}

void TestVelorin::loadAttachesAndAsks()
{
    SaverFixture f;
    Velorin window(f.platform());
    // Load attaches "cdj" for sending and "cdjr" for receiving. It then asks for item and timecode
    // notifications and sends one echo, in exactly this order.
    window.Form_Load();
    QCOMPARE(f.link.calls,
             QStringList({ QStringLiteral("attach cdj type=devtx 1 1 0"),
                           QStringLiteral("attach cdjr type=devrx 1 1 0"), sentOnCdj(itemOn),
                           sentOnCdj(timecodeOn), sentOnCdj(echo) }));
    // After load the cursor has been hidden once, and the watchdog timer runs every 10000 ms.
    QCOMPARE(window.cursorCount(), -1);
    QVERIFY(window.tmrNotify.isActive());
    QCOMPARE(window.tmrNotify.interval(), 10000);
}

void TestVelorin::watchdogConversation_data()
{
    // In the script, characters other than t and e, such as the blank in "ete tet", do nothing.
    QTest::addColumn<int>("refusedAtLoad"); // sends at load that fail
    QTest::addColumn<QString>("script"); // t: a watchdog tick, e: an echo reply arrives
    QTest::addColumn<QStringList>("sent"); // what the player receives after the load

    // A player that answers every echo hears one request per tick, and nothing else.
    QTest::newRow("answering") << 0 << QStringLiteral("ete tet")
                               << QStringList { echo, echo, echo };
    // Unanswered, the saver goes on asking.
    QTest::newRow("silent") << 0 << QStringLiteral("ttt") << QStringList { echo, echo, echo };
    // A player that starts (or restarts) late is asked for its notifications at its first answer.
    QTest::newRow("silentThenAnswering")
        << 0 << QStringLiteral("tetet") << QStringList { echo, itemOn, timecodeOn, echo, echo };
    // Requests that never left at load are sent again at the first answer.
    QTest::newRow("undeliveredAtLoad")
        << 3 << QStringLiteral("ete") << QStringList { itemOn, timecodeOn, echo };
}

void TestVelorin::watchdogConversation()
{
    QFETCH(int, refusedAtLoad);
    QFETCH(QString, script);
    QFETCH(QStringList, sent);
    SaverFixture f;
    // Each refusal makes one send fail with NotAttached, in the order the sends happen.
    for (int i = 0; i < refusedAtLoad; ++i)
        f.link.refusals << DeviceStatus { DeviceErrorCode::NotAttached, QStringLiteral("gone") };
    Velorin window(f.platform());
    window.Form_Load();
    window.show();
    // Clearing after load leaves only the traffic caused by the script to compare.
    f.link.sent.clear();
    QSignalSpy ended(&window, &Velorin::ended);

    for (QChar step : script) {
        if (step == QLatin1Char('t'))
            window.tmrNotify_Timer();
        else if (step == QLatin1Char('e'))
            f.link.raise(QStringLiteral("cdjr"),
                         PlayerMessages::echoReply() + QStringLiteral(" and more"));
    }
    QCOMPARE(f.link.sent, sent);
    // With no fallback stored in the fixture, neither silence nor answers start a program, hide
    // the window or end the run.
    QVERIFY(f.launcher.started.isEmpty());
    QVERIFY(window.isVisible());
    QCOMPARE(ended.count(), 0);
}

void TestVelorin::fallbackStartsWhenNamesMatch_data()
{
    QTest::addColumn<QString>("storedName");
    // The stored name must equal the file name exactly. A difference of case alone keeps the saver
    // up.
    QTest::addColumn<QString>("file"); // the stored path's file name; "other saver" exists
    QTest::addColumn<QString>("why"); // the one line that says why the saver stays; empty: starts
    const QString exists = QStringLiteral("other saver");
    QTest::newRow("same") << exists << exists << QString();
    QTest::newRow("caseDiffers") << QStringLiteral("Other Saver") << exists
                                 << QStringLiteral(
                                        "does not match its stored name \"Other Saver\"");
    QTest::newRow("emptyName") << QString() << exists
                               << QStringLiteral("does not match its stored name \"\"");
    QTest::newRow("otherName") << QStringLiteral("another") << exists
                               << QStringLiteral("does not match its stored name \"another\"");
    QTest::newRow("missing") << QStringLiteral("gone saver") << QStringLiteral("gone saver")
                             << QStringLiteral("is missing");
}

void TestVelorin::fallbackStartsWhenNamesMatch()
{
    QFETCH(QString, storedName);
    QFETCH(QString, file);
    QFETCH(QString, why);
    SaverFixture f;
    // Only "other saver" is created, as an empty file. The "gone saver" row therefore points at a
    // path that does not exist.
    QFile program(f.dir.filePath(QStringLiteral("other saver")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    const QString path = f.dir.filePath(file);
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::Name, storedName);
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::FullPath, path);

    Velorin window(f.platform());
    window.Form_Load();
    window.show();
    window.Form_Activate();
    QSignalSpy ended(&window, &Velorin::ended);
    if (!why.isEmpty()) {
        // Said once, however many ticks find the player gone.
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("the fallback screen saver %1 %2: staying").arg(path, why)));
        // Set after the one expected message is ignored, this makes any further warning fail the
        // test. Three ticks must therefore log the reason only once.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        for (int i = 0; i < 3; ++i)
            window.tmrNotify_Timer();
        QVERIFY(f.launcher.started.isEmpty());
        QVERIFY(window.isVisible());
        return;
    }
    // A tick with no answer from the player since load starts the fallback. It is given the stored
    // path as the program and "/S" as its only argument.
    window.tmrNotify_Timer();
    QCOMPARE(f.launcher.started, QList<QStringList>({ { path, QStringLiteral("/S") } }));
    // A fallback that exits with status 0 counts as having taken over. The run ends once, the
    // window hides, the cursor count returns to 0 and the receive device is detached.
    f.launcher.exit(0);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.cursorCount(), 0);
    QVERIFY(f.link.calls.contains(QStringLiteral("detach cdjr")));
}

void TestVelorin::handOverEndsOnlyOnceTakenOver_data()
{
    QTest::addColumn<bool>("canStart");
    // An exit code of -1 means the fake launcher never reports an exit. The hand-over wait set
    // below then runs out instead.
    QTest::addColumn<int>("exitCode"); // -1: still running when the wait is over
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("warning"); // empty: the fallback took over
    QTest::newRow("exitsZero") << true << 0 << 0 << QString();
    QTest::newRow("runsOn") << true << -1 << 0 << QString();
    QTest::newRow("cannotStart") << false << 0 << 0
                                 << QStringLiteral("could not be started (No such file");
    QTest::newRow("exitsOne") << true << 1 << 0 << QStringLiteral("exited with status 1: staying");
    QTest::newRow("killed") << true << 0 << 9 << QStringLiteral("was ended by signal 9: staying");
}

// The run ends once the fallback has taken over; one that fails leaves the display up, says why
// once, and is tried again at the next tick.
void TestVelorin::handOverEndsOnlyOnceTakenOver()
{
    QFETCH(bool, canStart);
    QFETCH(int, exitCode);
    QFETCH(int, signalNumber);
    QFETCH(QString, warning);
    SaverFixture f;
    const QString path = f.dir.filePath(QStringLiteral("saver"));
    QFile program(path);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::Name, QStringLiteral("saver"));
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::FullPath, path);
    f.launcher.canStart = canStart;

    Velorin window(f.platform());
    // A 10 ms wait lets the still-running row end quickly. The other rows get 60 s, so only the
    // exit reported through the fake launcher decides their outcome.
    window.setHandOverWait(exitCode < 0 ? 10 : 60 * 1000);
    window.Form_Load();
    window.show();
    window.Form_Activate();
    QSignalSpy ended(&window, &Velorin::ended);
    // The warning is matched anywhere after the escaped path, so the text between the path and the
    // expected reason may vary.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(path)
                                                + QStringLiteral(" .*")
                                                + QRegularExpression::escape(warning)));
    window.tmrNotify_Timer();
    QCOMPARE(f.launcher.started.size(), 1);
    // Until the fallback has taken over or failed, the display stays and hides the cursor.
    QVERIFY(window.isVisible());
    // During the hand-over the cursor is hidden one step further, to -2.
    QCOMPARE(window.cursorCount(), -2);

    if (warning.isEmpty()) {
        // With no exit reported, the run ends when the 10 ms wait runs out.
        if (exitCode < 0)
            QVERIFY(ended.wait(5000));
        else
            f.launcher.exit(exitCode, signalNumber);
        QCOMPARE(ended.count(), 1);
        QVERIFY(!window.isVisible());
        QCOMPARE(window.cursorCount(), 0);
        // After the run ends, the fake launcher no longer watches the fallback.
        QVERIFY(!f.launcher.isWatching);
        return;
    }

    // A fallback that could not start has no exit to report. Its failure was already reported when
    // the start failed.
    if (canStart)
        f.launcher.exit(exitCode, signalNumber);
    QVERIFY(window.isVisible());
    QCOMPARE(window.cursorCount(), -2);
    // After a failed hand-over the link is Gone and the display stays with the cursor hidden.
    QCOMPARE(window.link().state(), PlayerLink::State::Gone);

    // Tried again; the same failure is not said twice.
    window.tmrNotify_Timer();
    // Each tick while the link is Gone tries the fallback again, so the start count grows by one
    // per tick.
    QCOMPARE(f.launcher.started.size(), 2);
    if (canStart)
        f.launcher.exit(exitCode, signalNumber);
    QVERIFY(window.isVisible());

    // Once starting is allowed again, the next start that exits with 0 ends the run.
    f.launcher.canStart = true;
    window.tmrNotify_Timer();
    QCOMPARE(f.launcher.started.size(), 3);
    f.launcher.exit(0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(window.cursorCount(), 0);
}

// The real launcher: the stored path is the program, never a shell command line, so blanks and
// shell characters in it are only part of its name.
void TestVelorin::fallbackRunsAsAProgramWithSlashS()
{
    SaverFixture f;
    // The semicolon and blanks would split this into two commands if the path went through a
    // shell. The check at the end finds no "pwned.scr" file.
    const QString name = QStringLiteral("my saver; touch pwned.scr");
    const QString path = f.dir.filePath(name);
    const QString record = f.dir.filePath(QStringLiteral("arguments"));
    QFile program(path);
    QVERIFY(program.open(QIODevice::WriteOnly));
    // The script writes each argument on its own line to a ".new" file, then renames it. The
    // record therefore appears only with its whole content.
    program.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(record) + ".new'\nmv '"
                  + QFile::encodeName(record) + ".new' '" + QFile::encodeName(record) + "'\n");
    program.close();
    QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::Name, name);
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::FullPath, path);

    DetachedProcessLauncher launcher;
    Velorin::Platform platform = f.platform();
    platform.launcher = &launcher;
    Velorin window(platform);
    window.Form_Load();
    window.show();
    window.tmrNotify_Timer();
    // The real launcher works asynchronously, so both checks poll until they hold or time out.
    QTRY_VERIFY(!window.isVisible());

    QTRY_VERIFY(QFile::exists(record));
    QFile arguments(record);
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    // Exactly one argument, "/S", reached the program.
    QCOMPARE(arguments.readAll(), QByteArray("/S\n"));
    QVERIFY(!QFile::exists(f.dir.filePath(QStringLiteral("pwned.scr"))));
}

void TestVelorin::realFallbackDecidesTheEnd_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: a file that is not executable
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("warning");
    QTest::newRow("exitsZero") << QByteArray("exit 0") << true << QString();
    // The shell writes its own process id, then exec replaces it with sleep under the same id. The
    // test can therefore signal the running fallback later.
    QTest::newRow("runsOn") << QByteArray("echo $$ > pid; exec sleep 60") << true << QString();
    QTest::newRow("exitsThree") << QByteArray("exit 3") << false
                                << QStringLiteral("exited with status 3: staying");
    QTest::newRow("notExecutable")
        << QByteArray() << false << QStringLiteral("could not be started (Permission denied)");
}

// The real launcher tells the link how the program went, and lets a program that runs on outlive
// the saver.
void TestVelorin::realFallbackDecidesTheEnd()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, ends);
    QFETCH(QString, warning);
    SaverFixture f;
    const QString path = f.dir.filePath(QStringLiteral("saver"));
    QFile program(path);
    QVERIFY(program.open(QIODevice::WriteOnly));
    // The script first changes to the test's directory, so the pid file is written there.
    program.write("#!/bin/sh\ncd '" + QFile::encodeName(f.dir.path()) + "'\n" + script + "\n");
    program.close();
    // With no script, the file keeps its default permissions and is not executable. Starting it
    // fails with "Permission denied".
    if (!script.isEmpty())
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::Name, QStringLiteral("saver"));
    f.settings.save(SettingsKeys::SaverSection, SettingsKeys::FullPath, path);

    {
        DetachedProcessLauncher launcher;
        Velorin::Platform platform = f.platform();
        platform.launcher = &launcher;
        Velorin window(platform);
        // A 300 ms wait lets a fallback that is still running count as having taken over without
        // slowing the test.
        window.setHandOverWait(300);
        window.Form_Load();
        window.show();
        QSignalSpy ended(&window, &Velorin::ended);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QRegularExpression::escape(warning)));
        window.tmrNotify_Timer();
        if (ends) {
            QVERIFY(ended.wait(10000));
        } else {
            // The launcher reports asynchronously, so the check polls until the link turns Gone.
            QTRY_COMPARE(window.link().state(), PlayerLink::State::Gone);
            QVERIFY(window.isVisible());
            QCOMPARE(ended.count(), 0);
        }
    }
    // Only the runsOn row writes a pid file. The other rows end here.
    QFile pidFile(f.dir.filePath(QStringLiteral("pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    // Neither the window nor the launcher going away ends the fallback.
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
    QVERIFY(pid > 0);
    // Signal 0 only checks that the process still exists after the window and launcher are gone.
    // SIGTERM then ends it.
    QCOMPARE(::kill(pid, 0), 0);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    // It is this test's child still, never reaped by the launcher that let it go.
    int status = 0;
    // The test can reap it itself, and the status shows that a signal ended it.
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFSIGNALED(status));
}

void TestVelorin::unloadWithdrawsAndDetaches()
{
    SaverFixture f;
    Velorin window(f.platform());
    window.Form_Load();
    window.show();
    f.link.calls.clear();
    // Closing the window unloads it. Both notifications are switched off before "cdj" and then
    // "cdjr" are detached, the cursor count returns to 0 and the watchdog stops.
    window.close();
    QCOMPARE(f.link.calls,
             QStringList({ sentOnCdj(itemOff), sentOnCdj(timecodeOff), QStringLiteral("detach cdj"),
                           QStringLiteral("detach cdjr") }));
    QCOMPARE(window.cursorCount(), 0);
    QVERIFY(!window.tmrNotify.isActive());
    // Unloading is done once, whatever else asks for it later.
    window.Form_Unload();
    // The count stays at the four calls from closing, so a second unload sends and detaches
    // nothing.
    QCOMPARE(f.link.calls.size(), 4);
}

QTEST_MAIN(TestVelorin)
#include "tst_velorin.moc"
