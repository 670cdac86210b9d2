// SPDX-License-Identifier: MIT
//
// The real `velorin /S` on a private X server whose screen is split into RandR monitors that
// overlap: a laptop mirrored to a projector (two monitors at one place), a screen split in two
// while its own monitor still spans both halves, monitors that share a strip. The display shows
// on the primary monitor with its title on top, and the covers of the other monitors fill the
// rest of the screen without lying over any of it.
#include "colour.h"
#include "playermessages.h"
#include "sandbox.h"
#include "settingsstore.h"
#include "xsession.h"

#include <QImage>
#include <QProcess>
#include <QRegion>
#include <QTest>

#include <csignal>

namespace {

constexpr int Timeout = 15000;
// Dark green: the covers show it where the bare X screen would be black.
constexpr qint32 Background = 0x00005000;

// One run of the saver on its own X server, split into monitors, in a sandbox.
class MonitorRun
{
public:
    // monitors: the arguments of one `xrandr --setmonitor` each.
    bool start(QSize screen, const QList<QStringList> &monitors)
    {
        if (const QString why = sandbox.setUp(); !why.isEmpty())
            return fail(why);
        if (!QDir().mkpath(sandbox.path(QStringLiteral("home/.config/Velorin"))))
            return fail(QStringLiteral("no configuration folder"));
        SettingsStore settings(sandbox.path(QStringLiteral("home/.config/Velorin/Velorin.conf")));
        if (!settings.save(SettingsKeys::ColourSection, SettingsKeys::Background,
                           Colour::toText(Background)))
            return fail(QStringLiteral("cannot store the background colour"));
        if (const QString why
            = sandbox.handOver({ QStringLiteral("home/.config/Velorin"),
                                 QStringLiteral("home/.config/Velorin/Velorin.conf") });
            !why.isEmpty())
            return fail(why);
        if (!sandbox.startDisplay(screen.width(), screen.height()))
            return fail(sandbox.error());
        for (const QStringList &monitor : monitors) {
            if (!x.run(QStringLiteral("xrandr"),
                       QStringList { QStringLiteral("--setmonitor") } + monitor))
                return fail(x.error());
        }
        sandbox.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!player.start(sandbox, QStringLiteral("cdj")))
            return fail(QStringLiteral("velorin-link never listened on cdj: ")
                        + player.errorOutput());
        m_saver = &sandbox.prepare(Sandbox::binDir() + QStringLiteral("/velorin"),
                                   { QStringLiteral("/S") });
        m_saver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_saver->start();
        if (!m_saver->waitForStarted(Timeout))
            return fail(QStringLiteral("velorin did not start: ") + m_saver->errorString());
        if (!QTest::qWaitFor([this] { return player.hasHeard(PlayerMessages::EchoRequest); },
                             Timeout))
            return fail(QStringLiteral("the saver never asked for an echo"));
        // An item with a title, as the player sends it.
        if (!sandbox.run(Sandbox::binDir() + QStringLiteral("/velorin-link"),
                         { QStringLiteral("send"), QStringLiteral("cdjr"),
                           PlayerMessages::playingMessage({ QStringLiteral("Harbour Lights"),
                                                            QStringLiteral("Mira Solvang"),
                                                            QStringLiteral("Lanterns over the Bay"),
                                                            QStringLiteral("3:21"),
                                                            {},
                                                            false }) }))
            return fail(sandbox.error());
        return true;
    }

    // The whole screen as it is now, or a null image.
    QImage screenshot()
    {
        const QString file = sandbox.path(QStringLiteral("screen.png"));
        if (!x.run(QStringLiteral("import"),
                   { QStringLiteral("-window"), QStringLiteral("root"), file }))
            return {};
        return QImage(file);
    }

    QProcess &saver() { return *m_saver; }
    QString error() const { return m_error; }

    Sandbox sandbox;
    XSession &x = sandbox.display();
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

// The near-white pixels (the title's colour) in the title band of the display at area.
int titlePixels(const QImage &screen, const QRect &area)
{
    int count = 0;
    const int top = area.top() + area.height() * 2 / 100;
    const int bottom = area.top() + area.height() * 17 / 100;
    for (int y = top; y < bottom; y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = screen.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                ++count;
        }
    }
    return count;
}

QStringList monitor(const QString &name, const QRect &place, const QString &output)
{
    // Physical sizes at 96 dots per inch, as the existing monitors of Xvfb have them.
    return { name,
             QStringLiteral("%1/%2x%3/%4+%5+%6")
                 .arg(place.width())
                 .arg(qRound(place.width() * 25.4 / 96))
                 .arg(place.height())
                 .arg(qRound(place.height() * 25.4 / 96))
                 .arg(place.x())
                 .arg(place.y()),
             output };
}

}

Q_DECLARE_METATYPE(QList<QStringList>)

class TestE2eMonitors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void displayOnTopOfEveryLayout_data();
    void displayOnTopOfEveryLayout();
};

void TestE2eMonitors::initTestCase()
{
    const QStringList missing = XSession::missingTools()
        + Sandbox::missing({ QStringLiteral("xrandr"), QStringLiteral("import") });
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QStringLiteral(", "))
                         + QStringLiteral(" (scripts/install-deps installs them)")));
    }
}

void TestE2eMonitors::displayOnTopOfEveryLayout_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QList<QStringList>>("monitors");
    QTest::addColumn<QRect>("display");
    QTest::addColumn<QRect>("covered"); // empty: no cover at all

    const QString own = QStringLiteral("screen"); // Xvfb's one output
    const QString none = QStringLiteral("none");
    const QRect left(0, 0, 1024, 768);
    const QRect right(1024, 0, 1024, 768);
    QTest::newRow("mirrored") << QSize(1024, 768)
                              << QList<QStringList> { monitor(QStringLiteral("laptop"), left, own),
                                                      monitor(QStringLiteral("projector"), left,
                                                              none) }
                              << left << QRect();
    // No monitor is primary here, and the first (the left half) is taken as such; the output's
    // own monitor still spans both halves.
    QTest::newRow("spanned") << QSize(2048, 768)
                             << QList<QStringList> { monitor(QStringLiteral("left"), left, none),
                                                     monitor(QStringLiteral("right"), right, none) }
                             << left << right;
    QTest::newRow("mirroredBeside")
        << QSize(2048, 768)
        << QList<QStringList> { monitor(QStringLiteral("laptop"), left, own),
                                monitor(QStringLiteral("projector"), left, none),
                                monitor(QStringLiteral("side"), right, none) }
        << left << right;
    QTest::newRow("overlapping")
        << QSize(1536, 768)
        << QList<QStringList> { monitor(QStringLiteral("first"), left, own),
                                monitor(QStringLiteral("second"), left.translated(512, 0), none) }
        << left << QRect(1024, 0, 512, 768);
}

void TestE2eMonitors::displayOnTopOfEveryLayout()
{
    QFETCH(QSize, screen);
    QFETCH(QList<QStringList>, monitors);
    QFETCH(QRect, display);
    QFETCH(QRect, covered);
    MonitorRun run;
    QVERIFY2(run.start(screen, monitors), qPrintable(run.error()));

    // The title shows on the display: nothing lies over it.
    const bool isTitleShown = QTest::qWaitFor(
        [&] {
            const QImage shot = run.screenshot();
            return !shot.isNull() && titlePixels(shot, display) > 100;
        },
        Timeout);
    QVERIFY2(isTitleShown, "the title never showed on the display");

    // The display has the keyboard and the primary monitor; the other windows, the covers, lie
    // beside it and fill the rest of the screen.
    const QString focused = run.x.focusedWindow();
    QCOMPARE(run.x.windowGeometry(focused), display);
    QRegion covers;
    const QStringList windows = run.x.visibleWindows(QStringLiteral("Velorin"));
    for (const QString &window : windows) {
        if (window == focused)
            continue;
        const QRect place = run.x.windowGeometry(window);
        QVERIFY2(!place.intersects(display), qPrintable(window));
        covers += place;
    }
    QCOMPARE(covers, covered.isEmpty() ? QRegion() : QRegion(covered));
    // A cover may be drawn after the title: it is asked for until it shows.
    if (!covered.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(run.screenshot().pixelColor(covered.center()),
                                  Colour::resolve(Background), Timeout);

    run.saver().terminate();
    QVERIFY(run.saver().waitForFinished(Timeout));
    // Unloaded, then ended by the signal itself, as a host expects.
    QCOMPARE(run.saver().exitStatus(), QProcess::CrashExit);
    QCOMPARE(run.saver().exitCode(), SIGTERM);
}

QTEST_GUILESS_MAIN(TestE2eMonitors)
#include "tst_e2e_monitors.moc"
