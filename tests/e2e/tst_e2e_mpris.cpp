// SPDX-License-Identifier: MIT
// The whole stack on a private X server and a private bus: mpv with its MPRIS plugin,
// velorin-mpris, and the real `velorin /S`. What the saver shows is read from screenshots: the
// title field (white text on black at the top) and the picture (mpv's red cover.jpg).
#include "mpvfixture.h"
#include "sandbox.h"

#include <QImage>
#include <QProcess>
#include <QTest>

namespace {

constexpr int Patience = MpvFixture::Patience;

// The title field on the design canvas (240, 120, 10455 x 1455 twips of 10950 x 8610), a few
// pixels in from its edges, and the middle of the picture.
const QRectF TitleField(0.03, 0.02, 0.94, 0.15);
const QPointF PictureMiddle(0.5, 0.5);

const QString BusConnection = QStringLiteral("test");

void stop(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(Patience)) {
        process->kill();
        process->waitForFinished(Patience);
    }
}

QImage titleField(const QImage &screen)
{
    return screen.copy(QRectF(TitleField.x() * screen.width(), TitleField.y() * screen.height(),
                              TitleField.width() * screen.width(),
                              TitleField.height() * screen.height())
                           .toRect());
}

bool isRed(const QImage &screen)
{
    if (screen.isNull())
        return false;
    const QRgb middle = screen.pixel(XSession::pixel(PictureMiddle));
    return qRed(middle) > 200 && qGreen(middle) < 60 && qBlue(middle) < 60;
}

// Pixels bright enough to be the title's white letters.
int litPixels(const QImage &field)
{
    int lit = 0;
    for (int y = 0; y < field.height(); ++y) {
        for (int x = 0; x < field.width(); ++x)
            lit += qGray(field.pixel(x, y)) > 128 ? 1 : 0;
    }
    return lit;
}

}

class TestE2eMpris : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void mpvOnTheScreen();

private:
    QImage titleField() { return ::titleField(m_sandbox.screenshot()); }

    // The test reads mpv on the sandbox's bus itself: everything runs as the test's own user.
    Sandbox m_sandbox { Sandbox::Identity::Caller };
    QProcess m_mpv;
    QProcess m_bridge;
    QProcess m_saver;
};

void TestE2eMpris::initTestCase()
{
    const QStringList tools = XSession::missingTools()
        + Sandbox::missing({ QStringLiteral("dbus-daemon"), QStringLiteral("import") });
    QVERIFY2(tools.isEmpty(),
             qPrintable(tools.join(QLatin1Char(' ')) + QStringLiteral(" missing")));
    const QString missing = MpvFixture::missing();
    QVERIFY2(missing.isEmpty(), qPrintable(missing + QStringLiteral(" is missing")));
    QVERIFY2(m_sandbox.setUp().isEmpty(), qPrintable(m_sandbox.error()));
    QVERIFY2(m_sandbox.startDisplay(), qPrintable(m_sandbox.error()));
    QVERIFY2(m_sandbox.startBus(), qPrintable(m_sandbox.error()));
    bool numLockOn = false;
    XSession &x = m_sandbox.display();
    QVERIFY2(x.key(QStringLiteral("Num_Lock")) && x.isNumLockOn(&numLockOn), qPrintable(x.error()));
    QVERIFY(numLockOn);
    QVERIFY(QDir().mkpath(m_sandbox.path(QStringLiteral("music"))));
    QVERIFY(MpvFixture::makeTracks(QDir(m_sandbox.path(QStringLiteral("music")))));
}

void TestE2eMpris::cleanup()
{
    for (QProcess *process : { &m_saver, &m_bridge, &m_mpv })
        stop(process);
}

void TestE2eMpris::mpvOnTheScreen()
{
    QVERIFY(QDBusConnection::connectToBus(m_sandbox.busAddress(), BusConnection).isConnected());
    const QDBusConnection bus(BusConnection);

    m_sandbox.prepare(m_mpv, QStringLiteral("mpv"),
                      MpvFixture::arguments(QDir(m_sandbox.path(QStringLiteral("music")))));
    m_mpv.setStandardOutputFile(QProcess::nullDevice());
    m_mpv.setStandardErrorFile(QProcess::nullDevice());
    m_mpv.start();
    QVERIFY(m_mpv.waitForStarted(Patience));
    QTRY_COMPARE_WITH_TIMEOUT(MpvFixture::title(bus), MpvFixture::FirstTitle, Patience);

    m_sandbox.prepare(m_bridge, Sandbox::binDir() + QStringLiteral("/velorin-mpris"), {});
    m_bridge.setStandardOutputFile(QProcess::nullDevice());
    m_bridge.start();
    const QString device = m_sandbox.devicePath(QStringLiteral("cdj"));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(device); }, Patience));

    QProcessEnvironment platform;
    platform.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_sandbox.prepare(m_saver, Sandbox::binDir() + QStringLiteral("/velorin"),
                      { QStringLiteral("/S") }, platform);
    m_saver.start();
    QVERIFY(m_saver.waitForStarted(Patience));
    XSession &x = m_sandbox.display();
    QString window;
    QVERIFY(QTest::qWaitFor(
        [&] { return !(window = x.visibleWindow(QStringLiteral("Velorin"))).isEmpty(); },
        Patience));
    QVERIFY(QTest::qWaitFor([&] { return x.focusedWindow() == window; }, Patience));

    // The first title and mpv's cover on the screen.
    QImage title;
    QVERIFY2(QTest::qWaitFor([&] { return litPixels(title = titleField()) > 50; }, Patience),
             "no title appeared");
    QVERIFY2(QTest::qWaitFor([&] { return isRed(m_sandbox.screenshot()); }, Patience),
             "no red cover appeared");
    // mpv may show the file name before the tags: wait for the screen to settle.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QImage again = titleField();
            const bool same = again == title;
            title = again;
            return same;
        },
        Patience));

    // Keypad 3: mpv moves on, and the saver's title follows.
    QVERIFY2(x.key(QStringLiteral("KP_3")), qPrintable(x.error()));
    QTRY_COMPARE_WITH_TIMEOUT(MpvFixture::title(bus), QStringLiteral("Duet"), Patience);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QImage now = titleField();
                     return now != title && litPixels(now) > 50;
                 },
                 Patience),
             "the title on the screen did not change");
    QCOMPARE(m_saver.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestE2eMpris)
#include "tst_e2e_mpris.moc"
