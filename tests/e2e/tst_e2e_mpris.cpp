// SPDX-License-Identifier: MIT
// The whole stack on a private X server and a private bus: mpv with its MPRIS plugin,
// velorin-mpris, and the real `velorin /S`. What the saver shows is read from screenshots: the
// title field (white text on black at the top) and the picture (mpv's red cover.jpg).
#include "mpvfixture.h"
#include "privatebus.h"
#include "xsession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

namespace {

constexpr int Patience = MpvFixture::Patience;

// The title field on the design canvas (240, 120, 10455 x 1455 twips of 10950 x 8610), a few
// pixels in from its edges, and the middle of the picture.
const QRectF TitleField(0.03, 0.02, 0.94, 0.15);
const QPointF PictureMiddle(0.5, 0.5);

QString program(const char *name)
{
    return qEnvironmentVariable("VELORIN_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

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

}

class TestE2eMpris : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void mpvOnTheScreen();

private:
    QImage screenshot();
    QImage titleField();
    bool isRed(const QImage &screen);

    PrivateBus m_bus;
    XSession m_x;
    QTemporaryDir m_dir;
    QProcess m_mpv;
    QProcess m_bridge;
    QProcess m_saver;
};

void TestE2eMpris::initTestCase()
{
    const QStringList tools = XSession::missingTools();
    QVERIFY2(tools.isEmpty(),
             qPrintable(tools.join(QLatin1Char(' ')) + QStringLiteral(" missing")));
    const QString missing = MpvFixture::missing();
    QVERIFY2(missing.isEmpty(), qPrintable(missing + QStringLiteral(" is missing")));
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    QVERIFY2(m_x.start(), qPrintable(m_x.error()));
    bool numLockOn = false;
    QVERIFY2(m_x.key(QStringLiteral("Num_Lock")) && m_x.isNumLockOn(&numLockOn),
             qPrintable(m_x.error()));
    QVERIFY(numLockOn);
    QVERIFY(MpvFixture::makeTracks(QDir(m_dir.path())));
    for (const char *sub : { "devices", "runtime", "bridge-runtime", "config", "home" }) {
        QVERIFY(QDir(m_dir.path()).mkpath(QLatin1String(sub)));
        QFile::setPermissions(m_dir.filePath(QLatin1String(sub)),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

void TestE2eMpris::cleanup()
{
    for (QProcess *process : { &m_saver, &m_bridge, &m_mpv })
        stop(process);
}

QImage TestE2eMpris::screenshot()
{
    const QString file = m_dir.filePath(QStringLiteral("screen.png"));
    QFile::remove(file);
    if (!m_x.run(QStringLiteral("import"),
                 { QStringLiteral("-window"), QStringLiteral("root"), file }))
        return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

QImage TestE2eMpris::titleField()
{
    const QImage screen = screenshot();
    return screen.copy(QRectF(TitleField.x() * screen.width(), TitleField.y() * screen.height(),
                              TitleField.width() * screen.width(),
                              TitleField.height() * screen.height())
                           .toRect());
}

bool TestE2eMpris::isRed(const QImage &screen)
{
    const QRgb middle = screen.pixel(XSession::pixel(PictureMiddle));
    return qRed(middle) > 200 && qGreen(middle) < 60 && qBlue(middle) < 60;
}

namespace {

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

void TestE2eMpris::mpvOnTheScreen()
{
    QVERIFY(QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("test")).isConnected());
    const QDBusConnection bus(QStringLiteral("test"));
    QProcessEnvironment env = m_x.environment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    env.insert(QStringLiteral("VELORIN_DEVICE_DIR"), m_dir.filePath(QStringLiteral("devices")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));

    QVERIFY(MpvFixture::start(&m_mpv, QDir(m_dir.path()), env));
    QTRY_COMPARE_WITH_TIMEOUT(MpvFixture::title(bus), MpvFixture::FirstTitle, Patience);

    QProcessEnvironment bridgeEnv = env;
    bridgeEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                     m_dir.filePath(QStringLiteral("bridge-runtime")));
    m_bridge.setProcessEnvironment(bridgeEnv);
    m_bridge.setStandardOutputFile(QProcess::nullDevice());
    m_bridge.start(program("velorin-mpris"), {});
    QVERIFY(QTest::qWaitFor(
        [&] { return QFile::exists(m_dir.filePath(QStringLiteral("devices/cdj"))); }, Patience));

    // The saver has a runtime folder of its own: it holds its one-copy lock.
    QProcessEnvironment saverEnv = env;
    saverEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    saverEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The D-Bus library that the X11 platform brings in keeps an allocation past exit.
    QTemporaryFile suppressions;
    QVERIFY(suppressions.open());
    suppressions.write("leak:libdbus-1.so\n");
    suppressions.close();
    saverEnv.insert(QStringLiteral("LSAN_OPTIONS"),
                    saverEnv.value(QStringLiteral("LSAN_OPTIONS"))
                        + QStringLiteral(":suppressions=") + suppressions.fileName());
    m_saver.setProcessEnvironment(saverEnv);
    m_saver.start(program("velorin"), { QStringLiteral("/S") });
    QVERIFY(m_saver.waitForStarted(Patience));
    QString window;
    QVERIFY(QTest::qWaitFor(
        [&] { return !(window = m_x.visibleWindow(QStringLiteral("Velorin"))).isEmpty(); },
        Patience));
    QVERIFY(QTest::qWaitFor([&] { return m_x.focusedWindow() == window; }, Patience));

    // The first title and mpv's cover on the screen.
    QImage title;
    QVERIFY2(QTest::qWaitFor([&] { return litPixels(title = titleField()) > 50; }, Patience),
             "no title appeared");
    QVERIFY2(QTest::qWaitFor([&] { return isRed(screenshot()); }, Patience),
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
    QVERIFY2(m_x.key(QStringLiteral("KP_3")), qPrintable(m_x.error()));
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
