// SPDX-License-Identifier: MIT
// The real velorin-mpris following a fake player through music files made to crash, stall or
// swell a tag reader: the bridge stays up, every track's item reaches the saver, and the bridge's
// memory stays bounded and comes back to rest. Without a private runtime folder it runs on without
// covers.
#include "fakempris.h"
#include "hostilemusic.h"
#include "playermessages.h"
#include "processmemory.h"
#include "requesttext.h"
#include "sandbox.h"
#include "saverend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int Patience = 10000;
constexpr qint64 MiB = 1024 * 1024;

QString bridgeProgram()
{
    return Sandbox::binDir() + QStringLiteral("/velorin-mpris");
}

QVariantMap track(const QString &title, const QString &path)
{
    return { { QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/t/") + title)) },
             { QStringLiteral("xesam:title"), title },
             { QStringLiteral("xesam:url"),
               QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) } };
}

QString titleOf(const QString &message)
{
    return message.section(QStringLiteral("\",\""), 2, 2);
}

}

class TestMprisHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void hostileFileStillGivesItsItem_data();
    void hostileFileStillGivesItsItem();
    void memoryComesBackToRest();
    void runsWithoutCoversWithoutAPrivateFolder();

private:
    QString music() const { return m_sandbox.path(QStringLiteral("music")); }

    Sandbox m_sandbox { Sandbox::Identity::Caller };
    QProcess *m_bridge = nullptr;
    std::unique_ptr<FakeMpris> m_player;
    std::unique_ptr<SaverEnd> m_saver;
    qint64 m_restRss = -1;
};

void TestMprisHostile::initTestCase()
{
    if (const QString why = m_sandbox.setUp(); !why.isEmpty())
        QFAIL(qPrintable(why));
    QVERIFY2(m_sandbox.startBus(), qPrintable(m_sandbox.error()));
    QVERIFY(QDir().mkpath(music()));
    m_bridge = &m_sandbox.start(bridgeProgram(), {});
    const QString device = m_sandbox.devicePath(PlayerMessages::SendDevice);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(device); }, Patience));
    m_saver = std::make_unique<SaverEnd>(m_sandbox.devices());
    QVERIFY(m_saver->isReady());
    QVERIFY(m_saver->send(requestText(PlayerMessages::Request::Kind::NotifyItem, true)));
    m_player = std::make_unique<FakeMpris>(
        m_sandbox.busAddress(), QStringLiteral("player"),
        QStringList { QStringLiteral("org.mpris.MediaPlayer2.fake") });

    // At rest: a first, ordinary track has gone through, cover and all.
    const QString album = music() + QStringLiteral("/album");
    QVERIFY(QDir().mkpath(album));
    QVERIFY(m_sandbox.writeFile(QStringLiteral("music/album/one.mp3"),
                                HostileMusic::mp3(HostileMusic::id3Frame("TIT2", "\3One"))));
    QVERIFY(m_sandbox.writeFile(
        QStringLiteral("music/album/cover.png"),
        QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29)));
    m_player->play(track(QStringLiteral("rest"), album + QStringLiteral("/one.mp3")));
    QString message;
    do {
        message = m_saver->next(Patience);
    } while (message != QLatin1String("<none>")
             && message.section(QStringLiteral("\",\""), 4, 4).isEmpty());
    QCOMPARE(titleOf(message), QStringLiteral("rest"));
    m_restRss = processMemory(m_bridge->processId(), "VmRSS:");
    QVERIFY(m_restRss > 0);
}

void TestMprisHostile::hostileFileStillGivesItsItem_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : HostileMusic::kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

void TestMprisHostile::hostileFileStillGivesItsItem()
{
    QFETCH(QString, kind);
    const QString path = music() + QLatin1Char('/') + kind + QStringLiteral(".mp3");
    QVERIFY(HostileMusic::write(kind, path));
    m_player->play(track(kind, path));
    const QString message = m_saver->next(Patience);
    QCOMPARE(titleOf(message), kind);
    QCOMPARE(m_bridge->state(), QProcess::Running);
    // Nothing of the file is read in the bridge: its peak stays near where it started.
    const qint64 peak = processMemory(m_bridge->processId(), "VmHWM:");
    QVERIFY2(peak > 0 && peak < m_restRss + 64 * MiB,
             qPrintable(QStringLiteral("%1 MiB at rest, %2 MiB at the peak")
                            .arg(m_restRss / MiB)
                            .arg(peak / MiB)));
}

// Once the helpers are done with the hostile set, the bridge holds what it held at rest.
void TestMprisHostile::memoryComesBackToRest()
{
    // Generous: a sanitizer build keeps freed memory in quarantine for a while.
    const qint64 slack = 16 * MiB;
    QTRY_VERIFY2_WITH_TIMEOUT(
        processMemory(m_bridge->processId(), "VmRSS:") < m_restRss + slack,
        qPrintable(QStringLiteral("%1 MiB at rest, %2 MiB now")
                       .arg(m_restRss / MiB)
                       .arg(processMemory(m_bridge->processId(), "VmRSS:") / MiB)),
        Patience);
    m_player.reset();
    m_sandbox.endPrograms();
}

// A runtime folder that is no private one: the bridge says so in one line and serves titles.
void TestMprisHostile::runsWithoutCoversWithoutAPrivateFolder()
{
    QTemporaryDir shared;
    QFile::setPermissions(shared.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                              | QFile::ExeOther);
    QTemporaryDir devices;
    QFile::setPermissions(devices.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env;
    // Loose, and no other candidate: a cache home that can't be made, under a file.
    if (QFile::exists(QStringLiteral("/run/user/%1").arg(::geteuid())))
        QSKIP("the session's runtime folder would serve");
    QVERIFY(m_sandbox.writeFile(QStringLiteral("blocker"), "a file, not a folder"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_sandbox.path(QStringLiteral("blocker/cache")));
    env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), devices.path());
    QProcess &bridge = m_sandbox.prepare(bridgeProgram(), {}, env);
    bridge.start();
    const QString device = devices.filePath(PlayerMessages::SendDevice);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(device); }, Patience));
    SaverEnd saver(devices.path());
    QVERIFY(saver.send(requestText(PlayerMessages::Request::Kind::NotifyItem, true)));
    FakeMpris player(m_sandbox.busAddress(), QStringLiteral("player2"),
                     { QStringLiteral("org.mpris.MediaPlayer2.other") });
    player.play(track(QStringLiteral("Two"), music() + QStringLiteral("/album/one.mp3")));
    QCOMPARE(titleOf(saver.next(Patience)), QStringLiteral("Two"));
    QCOMPARE(bridge.state(), QProcess::Running);
    const QStringList lines = QString::fromLocal8Bit(bridge.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("velorin-mpris: covers: "))
                 && lines.at(0).endsWith(QLatin1String("running without covers")),
             qPrintable(lines.at(0)));
}

QTEST_GUILESS_MAIN(TestMprisHostile)
#include "tst_mprishostile.moc"
