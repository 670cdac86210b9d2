// SPDX-License-Identifier: MIT
//
// The real `velorin --window-id` on a private X server, inside windows that the test makes the
// way a screen-saver host does (plain X windows of another client), heard through the device link
// as the player hears it: the display takes the host window's size and follows it, a second copy
// shows only the background and leaves the player alone, and SIGTERM ends each copy.

#include "colour.h"
#include "requesttext.h"
#include "sandbox.h"
#include "settingsstore.h"
#include "socketdevicelink.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>

namespace {

constexpr int Timeout = 10000;
// Dark green: neither the host windows' black nor the title's white.
constexpr qint32 Background = 0x00005000;

const QString ItemOff = requestText(PlayerMessages::Request::Kind::NotifyItem);
const QString TimecodeOff = requestText(PlayerMessages::Request::Kind::NotifyTimecode);
const QString Playing = PlayerMessages::playingMessage({ QStringLiteral("Harbour Lights"),
                                                         QStringLiteral("Mira Solvang"),
                                                         QStringLiteral("Lanterns"),
                                                         QStringLiteral("3:21"),
                                                         {},
                                                         false });

// Windows of a client of its own, as a host would make them.
class HostWindows
{
public:
    ~HostWindows()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool connect(const QString &display)
    {
        m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        return m_screen != nullptr;
    }

    // A mapped black window at rect; its id.
    quint32 create(QRect rect)
    {
        const xcb_window_t id = xcb_generate_id(m_connection);
        const quint32 values[] = { m_screen->black_pixel, 1 }; // override-redirect: no manager
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, m_screen->root, qint16(rect.x()),
                          qint16(rect.y()), quint16(rect.width()), quint16(rect.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, id);
        sync();
        return id;
    }

    void resize(quint32 id, QSize size)
    {
        const quint32 values[] = { quint32(size.width()), quint32(size.height()) };
        xcb_configure_window(m_connection, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        sync();
    }

    void destroy(quint32 id)
    {
        xcb_destroy_window(m_connection, id);
        sync();
    }

private:
    void sync()
    {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

// The saver copies of one scenario on one X server, in a sandbox of their own (runtime,
// configuration and device directories), and the player's "cdj" attached in the test: the
// copies run as the test's own user, whose device link that is.
class EmbeddedRun
{
public:
    EmbeddedRun()
        : sandbox(Sandbox::Identity::Caller)
        , x(sandbox.display())
        , m_player(sandbox.devices())
    {
        QObject::connect(&m_player, &DeviceLink::SlinkeDeviceEvent, &m_player,
                         [this](const QString &device, const QString &message) {
                             if (device == QLatin1String("cdj"))
                                 m_heard.append(message);
                         });
    }

    bool start()
    {
        if (const QString why = sandbox.setUp(); !why.isEmpty())
            return fail(why);
        SettingsStore settings(sandbox.settingsFile());
        if (!settings.save(SettingsKeys::ColourSection, SettingsKeys::Background,
                           Colour::toText(Background)))
            return fail(QStringLiteral("cannot store the background colour"));
        if (!m_player.AttachDevice(QStringLiteral("cdj"), DeviceType::Receive).isOk())
            return fail(QStringLiteral("the test could not attach cdj"));
        if (!sandbox.startDisplay())
            return fail(sandbox.error());
        if (!hosts.connect(x.display()))
            return fail(QStringLiteral("no X connection for the host windows"));
        return true;
    }

    // Starts a copy inside window.
    QProcess &startSaver(quint32 window,
                         QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels)
    {
        // The sandbox passes on no XSCREENSAVER_WINDOW or WAYLAND_DISPLAY of the caller's.
        QProcess &saver = sandbox.prepare(Sandbox::binDir() + QStringLiteral("/velorin"),
                                          { QStringLiteral("--root"), QStringLiteral("--window-id"),
                                            QStringLiteral("0x%1").arg(window, 0, 16) });
        saver.setProcessChannelMode(channels);
        saver.start();
        return saver;
    }

    // The colour at a point of the screen, or an invalid colour.
    QColor pixel(QPoint at)
    {
        const QString file = sandbox.path(QStringLiteral("screen.png"));
        if (!x.run(QStringLiteral("import"),
                   { QStringLiteral("-window"), QStringLiteral("root"), file }))
            return {};
        const QImage screen(file);
        return screen.valid(at) ? screen.pixelColor(at) : QColor();
    }

    // The near-white pixels of the title band (the top of the design) within rect.
    int titlePixels(QRect rect)
    {
        const QString file = sandbox.path(QStringLiteral("screen.png"));
        if (!x.run(QStringLiteral("import"),
                   { QStringLiteral("-window"), QStringLiteral("root"), file }))
            return -1;
        const QImage screen(file);
        int count = 0;
        for (int y = rect.top() + rect.height() * 2 / 100;
             y < rect.top() + rect.height() * 17 / 100; ++y) {
            for (int x0 = rect.left(); x0 <= rect.right(); ++x0) {
                const QColor c = screen.pixelColor(x0, y);
                if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                    ++count;
            }
        }
        return count;
    }

    bool send(const QString &message)
    {
        return m_player.AttachDevice(QStringLiteral("cdjr"), DeviceType::Transmit).isOk()
            && m_player.SendToDevice(QStringLiteral("cdjr"), message).isOk();
    }

    QStringList heard() const { return m_heard.mid(m_mark); }
    // What was heard since the mark but the watchdog's echo requests: those come every ten
    // seconds whatever else happens, and a slow run (the sanitizer build on a busy machine)
    // meets one between the mark and the end.
    QStringList said() const
    {
        QStringList messages = heard();
        messages.removeAll(PlayerMessages::EchoRequest);
        return messages;
    }
    void mark() { m_mark = m_heard.size(); }
    QString devicePath(const QString &name) const { return sandbox.devicePath(name); }
    QString error() const { return m_error; }

    Sandbox sandbox;
    XSession &x;
    HostWindows hosts;

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    SocketDeviceLink m_player;
    QStringList m_heard;
    qsizetype m_mark = 0;
    QString m_error;
};

// Once its unload has run, the saver ends by the host's signal, as the host's log expects.
void verifyEndsOnSigterm(QProcess &saver)
{
    saver.terminate();
    QTRY_COMPARE_WITH_TIMEOUT(saver.state(), QProcess::NotRunning, Timeout);
    QCOMPARE(saver.exitStatus(), QProcess::CrashExit);
    QCOMPARE(saver.exitCode(), SIGTERM);
}

}

class TestE2eEmbedded : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void followsTheHostWindow();
    void secondCopyLeavesThePlayerAlone();
    void endsWhenTheHostWindowGoes();
    void missingHostWindowSaysSo();
};

void TestE2eEmbedded::initTestCase()
{
    QStringList missing = XSession::missingTools();
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        missing.append(QStringLiteral("import"));
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QStringLiteral(", "))
                         + QStringLiteral(" (scripts/install-deps installs them)")));
    }
}

// Sized from the X server, not from Qt (which knows no size for a foreign window): the far corner
// of the host window is drawn and nothing beyond it; after the host grows its window, the new
// corner is drawn too.
void TestE2eEmbedded::followsTheHostWindow()
{
    EmbeddedRun run;
    QVERIFY2(run.start(), qPrintable(run.error()));
    const quint32 window = run.hosts.create(QRect(0, 0, 400, 300));
    QProcess &saver = run.startSaver(window);
    QTRY_VERIFY_WITH_TIMEOUT(run.heard().contains(PlayerMessages::EchoRequest), Timeout);

    const QColor background = Colour::resolve(Background);
    QTRY_COMPARE_WITH_TIMEOUT(run.pixel(QPoint(397, 297)), background, Timeout);
    QCOMPARE(run.pixel(QPoint(403, 303)), QColor(Qt::black));

    run.hosts.resize(window, QSize(640, 480));
    QTRY_COMPARE_WITH_TIMEOUT(run.pixel(QPoint(637, 477)), background, Timeout);

    run.mark();
    verifyEndsOnSigterm(saver);
    QTRY_COMPARE_WITH_TIMEOUT(run.said(), QStringList({ ItemOff, TimecodeOff }), Timeout);
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
}

// Hosts start one copy per monitor. The second can't receive: it shows the background colour and
// no fields, and ending it must not withdraw the requests the first copy made.
void TestE2eEmbedded::secondCopyLeavesThePlayerAlone()
{
    EmbeddedRun run;
    QVERIFY2(run.start(), qPrintable(run.error()));
    const QRect left(0, 0, 500, 375);
    const QRect right(512, 0, 500, 375);
    QProcess &first = run.startSaver(run.hosts.create(left));
    QTRY_VERIFY_WITH_TIMEOUT(run.heard().contains(PlayerMessages::EchoRequest), Timeout);
    run.mark();
    QProcess &second = run.startSaver(run.hosts.create(right));
    const QColor background = Colour::resolve(Background);
    QTRY_COMPARE_WITH_TIMEOUT(run.pixel(right.bottomRight() - QPoint(3, 3)), background, Timeout);

    QVERIFY(run.send(Playing));
    QTRY_VERIFY_WITH_TIMEOUT(run.titlePixels(left) > 100, Timeout);
    QCOMPARE(run.titlePixels(right), 0);
    QCOMPARE(second.state(), QProcess::Running);
    // Only the first copy asked for notifications.
    QVERIFY2(!run.heard().contains(requestText(PlayerMessages::Request::Kind::NotifyItem, true)),
             qPrintable(run.heard().join(QLatin1Char(' '))));

    run.mark();
    verifyEndsOnSigterm(second);
    QVERIFY(QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
    QCOMPARE(first.state(), QProcess::Running);

    verifyEndsOnSigterm(first);
    QTRY_COMPARE_WITH_TIMEOUT(run.heard().mid(run.heard().size() - 2),
                              QStringList({ ItemOff, TimecodeOff }), Timeout);
    // Nothing from the second copy on its way out.
    QCOMPARE(run.heard().count(ItemOff), 1);
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
}

// A host that destroys its window without a signal leaves nothing to draw into: the saver ends
// as on SIGTERM.
void TestE2eEmbedded::endsWhenTheHostWindowGoes()
{
    EmbeddedRun run;
    QVERIFY2(run.start(), qPrintable(run.error()));
    const quint32 window = run.hosts.create(QRect(0, 0, 400, 300));
    QProcess &saver = run.startSaver(window);
    QTRY_VERIFY_WITH_TIMEOUT(run.heard().contains(PlayerMessages::EchoRequest), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(run.pixel(QPoint(397, 297)), Colour::resolve(Background), Timeout);
    run.mark();

    run.hosts.destroy(window);
    QTRY_COMPARE_WITH_TIMEOUT(saver.state(), QProcess::NotRunning, Timeout);
    QCOMPARE(saver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(saver.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.said(), QStringList({ ItemOff, TimecodeOff }), Timeout);
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
}

// A window id that names no window (the host gone, a typo) ends at once with one line, and
// nothing attached.
void TestE2eEmbedded::missingHostWindowSaysSo()
{
    EmbeddedRun run;
    QVERIFY2(run.start(), qPrintable(run.error()));
    QProcess &saver = run.startSaver(0x1fffff0, QProcess::SeparateChannels);
    QTRY_COMPARE_WITH_TIMEOUT(saver.state(), QProcess::NotRunning, Timeout);
    QCOMPARE(saver.exitCode(), 1);
    QCOMPARE(saver.readAllStandardError(),
             QByteArray("velorin: no window 0x1fffff0 on the display\n"));
    QVERIFY(run.heard().isEmpty());
    QVERIFY(!QFileInfo::exists(run.devicePath(QStringLiteral("cdjr"))));
}

QTEST_GUILESS_MAIN(TestE2eEmbedded)
#include "tst_e2e_embedded.moc"
