// SPDX-License-Identifier: MIT
// The whole system: the real reference player talking to the saver over real devices in a
// temporary directory. The saver runs in this process where the display is checked, and as the
// real velorin /S (offscreen) where its life as a process is.
#include "picturefield.h"
#include "processlauncher.h"
#include "processpictureloader.h"
#include "sandbox.h"
#include "settingsstore.h"
#include "socketdevicelink.h"
#include "textfield.h"
#include "velorin.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int Patience = 15000;

QString program(const char *name)
{
    return qEnvironmentVariable("VELORIN_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

// A sandbox for one run, and the player started in it. The programs run as the test's own user:
// the saver window in this process shares their devices.
class System
{
public:
    System()
        : m_sandbox(Sandbox::Identity::Caller)
    {
        m_error = m_sandbox.setUp();
        m_sandbox.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    // Empty when the sandbox is ready; else why not.
    QString error() const { return m_error; }
    QString devices() const { return m_sandbox.devices(); }
    QString path(const QString &name) const { return m_sandbox.path(name); }
    QString settingsFile() const { return m_sandbox.settingsFile(); }

    // Starts the player and waits until it receives on its device.
    bool startPlayer(const QStringList &arguments)
    {
        m_player = &m_sandbox.start(program("velorin-player"), arguments);
        return m_player->waitForStarted(Patience)
            && QTest::qWaitFor([this] { return QFile::exists(devices() + QStringLiteral("/cdj")); },
                               Patience);
    }

    // Starts velorin with arguments.
    QProcess &startSaver(const QStringList &arguments)
    {
        return m_sandbox.start(program("velorin"), arguments);
    }

    // The player, once startPlayer() has started it.
    QProcess &player() { return *m_player; }

private:
    Sandbox m_sandbox;
    QProcess *m_player = nullptr;
    QString m_error;
};

// The saver window in this process, on the real devices and picture helper of a System.
struct InProcessSaver
{
    explicit InProcessSaver(const System &system)
        : settings(system.settingsFile())
        , link(system.devices())
        , pictures(program("velorin-picture"), ProcessPictureLoader::DefaultTimeLimit)
        , window(platform())
    { }

    Velorin::Platform platform()
    {
        Velorin::Platform p;
        p.settings = &settings;
        p.link = &link;
        p.launcher = &launcher;
        p.pictures = &pictures;
        return p;
    }

    // Loads, shows and activates the window at a tenth of the design canvas.
    void start()
    {
        window.resize(1095, 861);
        window.Form_Load();
        window.show();
        window.Form_Activate();
    }

    SettingsStore settings;
    SocketDeviceLink link;
    DetachedProcessLauncher launcher;
    ProcessPictureLoader pictures;
    Velorin window;
};

}

class TestE2eSystem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playerFillsTheDisplayAndFollowsTheKeys();
    void silentPlayerHandsOverToTheFallback();
    void latePlayerFillsTheDisplay();
    void playAfterAStopShowsAtOnce();
};

void TestE2eSystem::playerFillsTheDisplayAndFollowsTheKeys()
{
    System system;
    QVERIFY2(system.error().isEmpty(), qPrintable(system.error()));
    QVERIFY(system.startPlayer({ QStringLiteral("--speed"), QStringLiteral("20"),
                                 QStringLiteral("--exit-when-detached") }));

    InProcessSaver saver(system);
    Velorin &window = saver.window;
    saver.start();

    // The first item, its cover, then the line naming the next one.
    QTRY_COMPARE_WITH_TIMEOUT(window.look(), Velorin::Look::Playing, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!window.CDImage->picture().isNull(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(window.NextUp->text().startsWith(QStringLiteral("Next: ")), Patience);
    QVERIFY(!window.Artist->text().isEmpty());
    QVERIFY(!window.TotalTime->text().isEmpty());
    // The reference player's covers are square: as large a square as the field holds.
    QCOMPARE(window.CDImage->picture().size(),
             QSize(1, 1).scaled(window.CDImage->size(), Qt::KeepAspectRatio));

    // Time goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!window.Time->text().isEmpty(), Patience);
    const QString time = window.Time->text();
    QTRY_VERIFY_WITH_TIMEOUT(window.Time->text() != time, Patience);

    // Keypad 3: the player moves on and the display follows.
    const QString title = window.Title->text();
    const QString nextUp = window.NextUp->text();
    QTest::keyClick(&window, Qt::Key_3, Qt::KeypadModifier);
    QTRY_VERIFY_WITH_TIMEOUT(window.Title->text() != title, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(window.NextUp->text() != nextUp
                                 && window.NextUp->text().startsWith(QStringLiteral("Next: ")),
                             Patience);

    // Ending the saver withdraws the notifications, and a player told to leave then leaves.
    window.close();
    QVERIFY(system.player().waitForFinished(Patience));
    QCOMPARE(system.player().exitStatus(), QProcess::NormalExit);
    QCOMPARE(system.player().exitCode(), 0);
}

// A player that never answers the echo: about ten seconds after its start the saver starts the
// configured fallback with "/S" and ends, telling the player first.
void TestE2eSystem::silentPlayerHandsOverToTheFallback()
{
    System system;
    QVERIFY2(system.error().isEmpty(), qPrintable(system.error()));
    const QString fallback = system.path(QStringLiteral("fallback saver"));
    const QString record = system.path(QStringLiteral("fallback-arguments"));
    {
        QFile script(fallback);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(record)
                     + ".new'\nmv '" + QFile::encodeName(record) + ".new' '"
                     + QFile::encodeName(record) + "'\n");
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    {
        SettingsStore settings(system.settingsFile());
        QVERIFY(settings.save(SettingsKeys::SaverSection, SettingsKeys::Name,
                              QStringLiteral("fallback saver")));
        QVERIFY(settings.save(SettingsKeys::SaverSection, SettingsKeys::FullPath, fallback));
    }
    QVERIFY(system.startPlayer(
        { QStringLiteral("--no-echo"), QStringLiteral("--exit-when-detached") }));

    QProcess &velorin = system.startSaver({ QStringLiteral("/S") });
    QVERIFY(velorin.waitForStarted(Patience));
    QVERIFY(velorin.waitForFinished(25000));
    QCOMPARE(velorin.exitStatus(), QProcess::NormalExit);
    QCOMPARE(velorin.exitCode(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), Patience);
    QFile arguments(record);
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    QCOMPARE(arguments.readAll(), QByteArray("/S\n"));
    QVERIFY(system.player().waitForFinished(Patience));
    QCOMPARE(system.player().exitCode(), 0);
    QVERIFY(!QFile::exists(system.devices() + QStringLiteral("/cdjr")));
}

// The saver starts before any player: its requests go nowhere. A player started later is found
// by the watchdog's next echo request and asked for its notifications at its first answer.
void TestE2eSystem::latePlayerFillsTheDisplay()
{
    System system;
    QVERIFY2(system.error().isEmpty(), qPrintable(system.error()));
    InProcessSaver saver(system);
    Velorin &window = saver.window;
    // A shorter watchdog period than the real ten seconds; nothing else changes.
    window.tmrNotify.setInterval(1000);
    saver.start();

    // Two ticks without a player.
    QSignalSpy ticks(&window.tmrNotify, &QTimer::timeout);
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 2, Patience);
    QCOMPARE(window.look(), Velorin::Look::Waiting);

    QVERIFY(system.startPlayer({ QStringLiteral("--exit-when-detached") }));
    QTRY_COMPARE_WITH_TIMEOUT(window.look(), Velorin::Look::Playing, Patience);
    QVERIFY(!window.Title->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!window.Time->text().isEmpty(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(window.NextUp->text().startsWith(QStringLiteral("Next: ")), Patience);
    window.close();
    QVERIFY(system.player().waitForFinished(Patience));
}

// A player that answers no echo (as the bridges do while their player is stopped) is gone for the
// saver's link; when it plays again after a stop of several watchdog ticks, the display is bright
// at once, not at some later answer (which never comes here).
void TestE2eSystem::playAfterAStopShowsAtOnce()
{
    System system;
    QVERIFY2(system.error().isEmpty(), qPrintable(system.error()));
    QVERIFY(system.startPlayer(
        { QStringLiteral("--no-echo"), QStringLiteral("--exit-when-detached") }));
    InProcessSaver saver(system);
    Velorin &window = saver.window;
    // A shorter watchdog period than the real ten seconds; nothing else changes.
    window.tmrNotify.setInterval(1000);
    saver.start();
    QTRY_COMPARE_WITH_TIMEOUT(window.look(), Velorin::Look::Playing, Patience);

    QTest::keyClick(&window, Qt::Key_0, Qt::KeypadModifier);
    QTRY_COMPARE_WITH_TIMEOUT(window.playbackState(), PlayerMessages::PlaybackState::Stopped,
                              Patience);
    QSignalSpy ticks(&window.tmrNotify, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, Patience);
    QVERIFY(window.Title->isDimmed());
    QCOMPARE(window.link().state(), PlayerLink::State::Gone);

    // Bright between each message and the next silent tick (here a second apart).
    QTest::keyClick(&window, Qt::Key_Enter);
    QTRY_VERIFY_WITH_TIMEOUT(window.playbackState() == PlayerMessages::PlaybackState::Playing
                                 && !window.Title->isDimmed(),
                             Patience);
    QCOMPARE(window.link().state(), PlayerLink::State::Gone);
    window.close();
    QVERIFY(system.player().waitForFinished(Patience));
}

QTEST_MAIN(TestE2eSystem)
#include "tst_e2e_system.moc"
