// SPDX-License-Identifier: MIT
//
// The real `velorin /S` on Qt's Wayland platform, in a headless sway (software rendering, no
// input devices, in a runtime directory of its own), with keys sent by wtype through the
// compositor's virtual-keyboard protocol. Qt's Wayland platform reports keypad keys without the
// keypad modifier; the remote keys must still work, and any other key still end the saver.
//
// sway refuses to run as root, so the scenario runs in a Sandbox.

#include "requesttext.h"
#include "sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTest>

namespace {

constexpr int Timeout = 15000;

const QString ItemOff = requestText(PlayerMessages::Request::Kind::NotifyItem);
const QString TimecodeOff = requestText(PlayerMessages::Request::Kind::NotifyTimecode);

class WaylandRun
{
public:
    // A compositor, the player's device, the saver shown and holding the keyboard.
    bool start()
    {
        if (const QString why = sandbox.setUp(); !why.isEmpty())
            return fail(why);
        sandbox.writeFile(QStringLiteral("sway.conf"),
                          "output HEADLESS-1 resolution 1024x768\nxwayland disable\n");

        QProcessEnvironment headless;
        headless.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        headless.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        headless.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        QProcess &compositor = sandbox.prepare(
            QStringLiteral("sway"),
            { QStringLiteral("-c"), sandbox.path(QStringLiteral("sway.conf")) }, headless);
        compositor.setStandardOutputFile(QProcess::nullDevice());
        compositor.setStandardErrorFile(sandbox.path(QStringLiteral("sway.log")));
        compositor.start();
        QString socket;
        const auto listening = [&] {
            const QStringList names
                = QDir(sandbox.path(QStringLiteral("runtime")))
                      .entryList({ QStringLiteral("wayland-*") }, QDir::System | QDir::Files);
            for (const QString &name : names) {
                if (!name.endsWith(QLatin1String(".lock")))
                    socket = name;
            }
            return !socket.isEmpty() || compositor.state() == QProcess::NotRunning;
        };
        if (!QTest::qWaitFor(listening, Timeout) || socket.isEmpty())
            return fail(QStringLiteral("sway did not start; see ")
                        + sandbox.path(QStringLiteral("sway.log")));
        sandbox.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);

        if (!player.start(sandbox, QStringLiteral("cdj")))
            return fail(QStringLiteral("velorin-link never listened on cdj: ")
                        + player.errorOutput());

        QProcessEnvironment wayland;
        wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_saver = &sandbox.prepare(Sandbox::binDir() + QStringLiteral("/velorin"),
                                   { QStringLiteral("/S") }, wayland);
        m_saver->setProcessChannelMode(QProcess::ForwardedChannels);
        m_saver->start();
        if (!QTest::qWaitFor([this] { return player.hasHeard(PlayerMessages::EchoRequest); },
                             Timeout))
            return fail(QStringLiteral("the saver never asked for an echo"));

        // Without a keyboard the seat offers none, and a virtual keyboard that comes and goes
        // with each wtype would be gone before the saver had bound it: one stays for the run.
        sandbox.start(QStringLiteral("wtype"), { QStringLiteral("-s"), QStringLiteral("600000") });
        // Return until the saver answers: then its window has the keyboard focus.
        const auto answered = [this] {
            return (key(QStringLiteral("Return"))
                    && player.hasHeard(requestText(PlayerMessages::Request::Kind::Play)))
                || m_saver->state() == QProcess::NotRunning;
        };
        if (!QTest::qWaitFor(answered, Timeout) || m_saver->state() == QProcess::NotRunning)
            return fail(QStringLiteral("the saver never heard Return"));
        // The answers to the Returns may still be on their way; the next answer that is not one
        // of them starts what the case hears.
        player.mark();
        return true;
    }

    bool key(const QString &keysym)
    {
        return sandbox.run(QStringLiteral("wtype"), { QStringLiteral("-k"), keysym });
    }

    // What the player heard since the mark, without the answers to the Returns of start().
    QStringList heard() const
    {
        QStringList messages = player.heard();
        messages.removeAll(requestText(PlayerMessages::Request::Kind::Play));
        return messages;
    }

    QString error() const { return m_error; }
    QProcess &saver() { return *m_saver; }

    Sandbox sandbox;
    Listener player;

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QProcess *m_saver = nullptr;
    QString m_error;
};

}

class TestE2eWayland : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void keypadThreeSendsAndLetterEnds();
};

void TestE2eWayland::initTestCase()
{
    QStringList missing = Sandbox::missing({ QStringLiteral("sway"), QStringLiteral("wtype") });
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath)
        + QStringLiteral("/platforms/libqwayland-generic.so");
    if (!QFileInfo::exists(plugin))
        missing.append(QStringLiteral("Qt's Wayland platform (qt6-wayland)"));
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QStringLiteral(", "))
                         + QStringLiteral(" (scripts/install-deps installs them)")));
    }
}

void TestE2eWayland::keypadThreeSendsAndLetterEnds()
{
    WaylandRun run;
    QVERIFY2(run.start(), qPrintable(run.error()));

    QVERIFY2(run.key(QStringLiteral("KP_3")), qPrintable(run.sandbox.error()));
    QTRY_COMPARE_WITH_TIMEOUT(
        run.heard(), QStringList { requestText(PlayerMessages::Request::Kind::Next) }, Timeout);
    QCOMPARE(run.saver().state(), QProcess::Running);

    run.player.mark();
    QVERIFY2(run.key(QStringLiteral("q")), qPrintable(run.sandbox.error()));
    QTRY_COMPARE_WITH_TIMEOUT(run.saver().state(), QProcess::NotRunning, Timeout);
    QCOMPARE(run.saver().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.saver().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.heard(), QStringList({ ItemOff, TimecodeOff }), Timeout);
    QVERIFY(!QFileInfo::exists(run.sandbox.devicePath(QStringLiteral("cdjr"))));
}

QTEST_GUILESS_MAIN(TestE2eWayland)
#include "tst_e2e_wayland.moc"
