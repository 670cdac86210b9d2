// SPDX-License-Identifier: MIT
#include "picturefixtures.h"
#include "picturehelper.h"
#include "picturewire.h"
#include "processpictureloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/stat.h>

using namespace std::chrono_literals;
using PictureFixtures::Kind;

Q_DECLARE_METATYPE(PictureFixtures::Kind)

namespace {

const QColor Top(0xd0, 0x20, 0x30);
const QColor Bottom(0x20, 0x40, 0xc0);

QString program(const char *name)
{
    QString dir = qEnvironmentVariable("VELORIN_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return dir + QLatin1Char('/') + QLatin1String(name);
}

QString helperProgram()
{
    return program("velorin-picture");
}

bool isNear(QRgb actual, const QColor &expected, int tolerance)
{
    return qAlpha(actual) == 255 && qAbs(qRed(actual) - expected.red()) <= tolerance
        && qAbs(qGreen(actual) - expected.green()) <= tolerance
        && qAbs(qBlue(actual) - expected.blue()) <= tolerance;
}

bool writeFile(const QString &path, const QByteArray &bytes,
               QFileDevice::Permissions permissions
               = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && file.setPermissions(permissions);
}

// A stand-in for velorin-picture: a shell script with body, executable.
QString writeFakeHelper(const QTemporaryDir &dir, const QByteArray &body)
{
    const QString path = dir.filePath(QStringLiteral("fake-helper"));
    const bool ok
        = writeFile(path, "#!/bin/sh\n" + body + '\n',
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return ok ? path : QString();
}

// The start of a fake helper's script: says it is ready and reads one request, as
// velorin-picture --stdin does, and sets $path to the path it names and $pixels to the buffer it
// names (to be opened read-write without truncating it, as "1<>$pixels" does).
const QByteArray
    FakeHelperReadsRequest("printf R\n"
                           "read -r buffer width height length\n"
                           "path=$(dd bs=1 count=\"$length\" 2>/dev/null)\n"
                           "pixels=/proc/self/fd/$(echo \"$3\" | cut -d, -f$((buffer + 1)))\n");

// A fake helper's script that answers every request with the header in the file it is asked for
// and the pixels in the file beside it (named as it, with ".pixels" added), until the end of input.
const QByteArray FakeHelperAnswers
    = "printf R\n"
      "while read -r buffer width height length; do\n"
      "path=$(dd bs=1 count=\"$length\" 2>/dev/null)\n"
      "pixels=/proc/self/fd/$(echo \"$3\" | cut -d, -f$((buffer + 1)))\n"
      "cat \"$path.pixels\" 1<>\"$pixels\"\n"
      "cat \"$path\"\n"
      "done";

// A header announcing size.
QByteArray answer(const QSize &size,
                  PictureWire::Layout layout = PictureWire::Layout::Premultiplied)
{
    return PictureWire::header(size, layout);
}

// count pixels of the value pixel, as they lie in memory.
QByteArray pixels(QRgb pixel, qint64 count)
{
    QByteArray bytes;
    for (qint64 i = 0; i < count; ++i)
        bytes.append(reinterpret_cast<const char *>(&pixel), sizeof pixel);
    return bytes;
}

// The processes whose parent is this one, reaped or not: zombies count.
QList<qint64> childProcesses()
{
    QList<qint64> children;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self.toLatin1())
            children.append(entry.toLongLong());
    }
    return children;
}

bool processExists(qint64 pid)
{
    // A zombie keeps its /proc entry until it is reaped.
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class TestProcessPictureLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loadsThroughHelper_data();
    void loadsThroughHelper();
    void oneHelperDecodesEveryKindInTurn();
    void failureCarriesItsReason_data();
    void failureCarriesItsReason();
    void cancelledLoadNeverFinishes();
    void otherSizeThanSpareWasReadiedFor();
    void finishedSlotMayCancelAndLoadAgain();
    void answerIsChecked_data();
    void answerIsChecked();
    void stoppedHelperIsKilledAndReaped_data();
    void stoppedHelperIsKilledAndReaped();
    void answeredHelperServesOnAndNothingOutlivesLoader();
    void burstGoesToTheWaitingHelper_data();
    void burstGoesToTheWaitingHelper();
    void heldPicturesAreNeverWritten();
    void helperRetiresAtItsCap();
    void failedHelperIsNotReused_data();
    void failedHelperIsNotReused();
    void cpuLimitIsPerPicture();
    void spareOnlyWhileAChangeIsNear();
    void exitHookEndsAndReapsHelpers();

private:
    QString fixture(Kind kind);

    QTemporaryDir m_dir;
    int m_fixtures = 0;
};

void TestProcessPictureLoader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(helperProgram()).isExecutable(), qPrintable(helperProgram()));
}

QString TestProcessPictureLoader::fixture(Kind kind)
{
    const QString path = m_dir.filePath(QStringLiteral("cover%1").arg(++m_fixtures));
    const QString error = PictureFixtures::write(kind, path, QSize(16, 16), Top, Bottom);
    if (!error.isEmpty()) {
        QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return QString();
    }
    return path;
}

void TestProcessPictureLoader::loadsThroughHelper_data()
{
    // The kinds whose decoding depends on the helper's surroundings: Qt's plugins, fontconfig
    // under the helper's memory limit, Qt SVG on the offscreen platform.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QString>("name"); // of the file, when the name matters
    QTest::newRow("jpeg") << Kind::Jpeg << 24 << QString();
    QTest::newRow("gif") << Kind::Gif << 0 << QString();
    QTest::newRow("wmf") << Kind::Wmf << 0 << QString();
    QTest::newRow("emf") << Kind::Emf << 0 << QString();
    QTest::newRow("png") << Kind::Png << 0 << QString();
    QTest::newRow("webp") << Kind::WebP << 0 << QString();
    // The request carries the path to its last byte: spaces, a line break, a leading dash.
    QTest::newRow("oddName") << Kind::Bmp << 0 << QStringLiteral("-x 1 2\n cover.bmp ");
}

void TestProcessPictureLoader::loadsThroughHelper()
{
    QFETCH(Kind, kind);
    QFETCH(int, tolerance);
    QFETCH(QString, name);
    QString path = fixture(kind);
    QVERIFY(!path.isEmpty());
    if (!name.isEmpty()) {
        const QString renamed = m_dir.filePath(name);
        QVERIFY(QFile::rename(path, renamed));
        path = renamed;
    }

    ProcessPictureLoader loader(helperProgram(), 20s);
    QSignalSpy spy(&loader, &PictureLoader::finished);
    loader.load(path, QSize(12, 10));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    const QImage image = spy.at(0).at(1).value<QImage>();
    QCOMPARE(image.size(), QSize(10, 10)); // the fixture is square
    QVERIFY(loader.errorString().isEmpty());
    QVERIFY2(isNear(image.pixel(6, 2), Top, tolerance), QByteArray::number(image.pixel(6, 2), 16));
    QVERIFY2(isNear(image.pixel(6, 7), Bottom, tolerance),
             QByteArray::number(image.pixel(6, 7), 16));
}

void TestProcessPictureLoader::oneHelperDecodesEveryKindInTurn()
{
    // A helper makes its GUI application only when the first metafile comes (only metafiles need
    // fonts): the pictures before it and after it, of every kind, go through the same process.
    PicturePool::Timings timings;
    timings.firstSpare = 0s;
    timings.keepSpare = 600s;
    ProcessPictureLoader loader(helperProgram(), 20s, timings);
    QTRY_VERIFY_WITH_TIMEOUT(loader.pool().hasReadySpare(), 20000);
    QSignalSpy spy(&loader, &PictureLoader::finished);
    for (const Kind kind : { Kind::Jpeg, Kind::Emf, Kind::Png, Kind::Wmf, Kind::Emf }) {
        const QString path = fixture(kind);
        QVERIFY(!path.isEmpty());
        loader.load(path, QSize(12, 10));
        QVERIFY(spy.wait(20000));
        QVERIFY2(spy.last().at(0).toBool(), qPrintable(loader.errorString()));
        const QImage image = spy.last().at(1).value<QImage>();
        const int tolerance = kind == Kind::Jpeg ? 24 : 0;
        QVERIFY2(isNear(image.pixel(6, 2), Top, tolerance),
                 QByteArray::number(image.pixel(6, 2), 16));
        QVERIFY2(isNear(image.pixel(6, 7), Bottom, tolerance),
                 QByteArray::number(image.pixel(6, 7), 16));
        spy.clear(); // the picture shown before goes, as it does on screen
    }
    QCOMPARE(loader.pool().startedCount(), 1);
}

namespace {
enum class Helper { Real, Absent, Fake };
enum class Input { None, Missing, Words, Fifo };
}
Q_DECLARE_METATYPE(Helper)
Q_DECLARE_METATYPE(Input)

void TestProcessPictureLoader::failureCarriesItsReason_data()
{
    // The saver says in one line why a cover is not shown. It calls load() in the middle of
    // handling a message, so even a failure found at once must not be reported from inside it.
    QTest::addColumn<Helper>("helper");
    QTest::addColumn<QByteArray>("script"); // the fake helper's
    QTest::addColumn<Input>("input");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("timeLimit"); // seconds
    QTest::addColumn<QString>("reason");
    const QByteArray none;
    const QSize size(8, 8);
    QTest::newRow("missing") << Helper::Real << none << Input::Missing << size << 20
                             << QStringLiteral("no such file");
    QTest::newRow("notPicture") << Helper::Real << none << Input::Words << size << 20
                                << QStringLiteral("not a picture");
    QTest::newRow("fifo") << Helper::Real << none << Input::Fifo << size << 20
                          << QStringLiteral("not a regular file");
    QTest::newRow("emptyPath") << Helper::Real << none << Input::None << size << 20
                               << QStringLiteral("no file named");
    QTest::newRow("emptySize") << Helper::Real << none << Input::Missing << QSize(0, 0) << 20
                               << QStringLiteral("the picture field has no usable size");
    QTest::newRow("hugeSize") << Helper::Real << none << Input::Missing
                              << QSize(PictureWire::MaxSide + 1, 1) << 20
                              << QStringLiteral("the picture field has no usable size");
    QTest::newRow("helperMissing") << Helper::Absent << none << Input::Missing << size << 20
                                   << QStringLiteral("the decoding helper is missing");
    QTest::newRow("cpuLimit") << Helper::Fake << FakeHelperReadsRequest + "kill -XCPU $$"
                              << Input::Missing << size << 20
                              << QStringLiteral("the decoder was ended by its CPU limit");
    QTest::newRow("crash") << Helper::Fake << FakeHelperReadsRequest + "kill -SEGV $$"
                           << Input::Missing << size << 20
                           << QStringLiteral("the decoder crashed (SIGSEGV)");
    QTest::newRow("silent") << Helper::Fake << FakeHelperReadsRequest + "exit 0" << Input::Missing
                            << size << 20
                            << QStringLiteral("the decoding helper ended without an answer");
    QTest::newRow("stranger") << Helper::Fake << QByteArray("echo hello\nexec sleep 600")
                              << Input::Missing << size << 20
                              << QStringLiteral(
                                     "the decoding helper is not the one this saver expects");
    QTest::newRow("slowDecode") << Helper::Fake << FakeHelperReadsRequest + "exec sleep 600"
                                << Input::Missing << size << 1
                                << QStringLiteral("the decoder took longer than 1 s");
    QTest::newRow("neverReady") << Helper::Fake << QByteArray("exec sleep 600") << Input::Missing
                                << size << 1
                                << QStringLiteral("the decoding helper was not ready within 1 s");
}

void TestProcessPictureLoader::failureCarriesItsReason()
{
    QFETCH(Helper, helper);
    QFETCH(QByteArray, script);
    QFETCH(Input, input);
    QFETCH(QSize, size);
    QFETCH(int, timeLimit);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("cover.jpg"));
    switch (input) {
    case Input::None:
        path.clear();
        break;
    case Input::Missing:
        break;
    case Input::Words:
        QVERIFY(writeFile(path, "words"));
        break;
    case Input::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    }
    QString program = helperProgram();
    if (helper == Helper::Absent)
        program = dir.filePath(QStringLiteral("no-such-helper"));
    if (helper == Helper::Fake)
        program = writeFakeHelper(dir, script);
    QVERIFY(!program.isEmpty());

    ProcessPictureLoader loader(program, std::chrono::seconds(timeLimit));
    QSignalSpy spy(&loader, &PictureLoader::finished);
    loader.load(path, size);
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QVERIFY(spy.at(0).at(1).value<QImage>().isNull());
    QCOMPARE(loader.errorString(), reason);
}

void TestProcessPictureLoader::cancelledLoadNeverFinishes()
{
    const QString path = fixture(Kind::Bmp);
    QVERIFY(!path.isEmpty());
    ProcessPictureLoader loader(helperProgram(), 20s);
    QSignalSpy spy(&loader, &PictureLoader::finished);
    loader.load(path, QSize(10, 10));
    loader.cancel();
    loader.load(path, QSize(20, 20));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<QImage>().size(), QSize(20, 20));

    // Cancelled before the helper could even be started: nothing, ever.
    loader.load(QString(), QSize(10, 10));
    loader.cancel();
    loader.load(path, QSize(30, 30));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(1).value<QImage>().size(), QSize(30, 30));
}

// The spare helper is made ready for the size the last load asked for; a load of another size,
// smaller or larger, still gets its own.
void TestProcessPictureLoader::otherSizeThanSpareWasReadiedFor()
{
    const QString path = fixture(Kind::Bmp);
    QVERIFY(!path.isEmpty());
    ProcessPictureLoader loader(helperProgram(), 20s);
    QSignalSpy spy(&loader, &PictureLoader::finished);
    const QList<QSize> sizes { QSize(30, 30), QSize(10, 10), QSize(40, 40), QSize(40, 40) };
    for (const QSize &size : sizes) {
        // The next spare gets ready, as it has time to between covers.
        QTRY_VERIFY_WITH_TIMEOUT(loader.pool().hasReadySpare(), 20000);
        loader.load(path, size);
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.last().at(0).toBool(), true);
        const QImage image = spy.last().at(1).value<QImage>();
        QCOMPARE(image.size(), size);
        QVERIFY(isNear(image.pixel(size.width() / 2, size.height() / 4), Top, 0));
        QVERIFY(isNear(image.pixel(size.width() / 2, size.height() * 3 / 4), Bottom, 0));
        spy.clear(); // the picture shown before goes, as it does on screen
    }
}

void TestProcessPictureLoader::finishedSlotMayCancelAndLoadAgain()
{
    const QString path = fixture(Kind::Bmp);
    QVERIFY(!path.isEmpty());
    ProcessPictureLoader loader(helperProgram(), 20s);
    QList<QSize> sizes;
    connect(&loader, &PictureLoader::finished, this, [&](bool ok, const QImage &image) {
        QVERIFY(ok);
        sizes.append(image.size());
        if (sizes.size() == 1) {
            loader.cancel(); // nothing in flight: no effect
            loader.load(path, QSize(6, 6));
        }
    });
    loader.load(path, QSize(5, 5));
    QTRY_COMPARE_WITH_TIMEOUT(sizes.size(), 2, 20000);
    QCOMPARE(sizes, (QList<QSize> { QSize(5, 5), QSize(6, 6) }));
}

void TestProcessPictureLoader::answerIsChecked_data()
{
    // The fake helper writes the pixels, runs before, writes the header, runs after.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QSize>("size"); // of the picture; empty: the load fails
    const QSize asked(2, 2);
    const QByteArray none;
    const QByteArray exitOk("exit 0");
    QTest::newRow("good") << answer(asked) << none << exitOk << asked;
    // Narrower than asked: the picture's own shape.
    QTest::newRow("fitted") << answer(QSize(2, 1)) << none << exitOk << QSize(2, 1);
    QTest::newRow("opaque") << answer(asked, PictureWire::Layout::Opaque) << none << exitOk
                            << asked;
    // The header says the pixels are complete; what the helper does after it does not matter.
    QTest::newRow("failsAfterHeader") << answer(asked) << none << QByteArray("exit 2") << asked;
    // A helper turned hostile can't take the memory from under the saver's mapping.
    QTest::newRow("triesToShrink")
        << answer(asked) << QByteArray("truncate -s 0 \"$pixels\"") << exitOk << asked;
    QTest::newRow("larger") << answer(QSize(3, 2)) << none << exitOk << QSize();
    QTest::newRow("taller") << answer(QSize(2, 3)) << none << exitOk << QSize();
    QTest::newRow("exitsFirst") << QByteArray() << none << exitOk << QSize();
    QTest::newRow("crashesFirst") << QByteArray() << QByteArray("kill -SEGV $$") << exitOk
                                  << QSize();
    QTest::newRow("shortHeader") << answer(asked).left(PictureWire::HeaderBytes - 1) << none
                                 << exitOk << QSize();
    QByteArray noMagic = answer(asked);
    noMagic[0] = 'X';
    QTest::newRow("noMagic") << noMagic << none << exitOk << QSize();
    QByteArray unknownLayout = answer(asked);
    unknownLayout[16] = 7;
    QTest::newRow("unknownLayout") << unknownLayout << none << exitOk << QSize();
    // Endless output instead of a header must end the load at once rather than fill the saver's
    // memory.
    QTest::newRow("flood") << QByteArray() << QByteArray("exec cat /dev/zero") << exitOk << QSize();
}

void TestProcessPictureLoader::answerIsChecked()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QRgb pixel = qRgba(0x10, 0x20, 0x30, 0xff);
    // The file to decode is the header; its pixels lie beside it.
    const QString path = dir.filePath(QStringLiteral("answer"));
    QVERIFY(writeFile(path, header));
    QVERIFY(writeFile(path + QStringLiteral(".pixels"), pixels(pixel, 4)));
    const QString helper
        = writeFakeHelper(dir,
                          FakeHelperReadsRequest + "cat \"$path.pixels\" 1<>\"$pixels\"\n" + before
                              + "\ncat \"$path\"\n" + after);
    QVERIFY(!helper.isEmpty());

    // A time limit far beyond the wait below: every failure here must come from the check of
    // the answer, not from the clock.
    ProcessPictureLoader loader(helper, 600s);
    QSignalSpy spy(&loader, &PictureLoader::finished);
    loader.load(path, QSize(2, 2));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 1);
    const bool ok = !size.isEmpty();
    QCOMPARE(spy.at(0).at(0).toBool(), ok);
    const QImage image = spy.at(0).at(1).value<QImage>();
    QCOMPARE(image.isNull(), !ok);
    if (ok) {
        QCOMPARE(image.size(), size);
        const bool isOpaque = header.at(16) == char(PictureWire::Layout::Opaque);
        QCOMPARE(image.format(),
                 isOpaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(image.pixel(size.width() - 1, size.height() - 1), pixel);
    }
}

namespace {
enum class Stop { Cancel, Stop, Destroy, TimeLimit };
}
Q_DECLARE_METATYPE(Stop)

void TestProcessPictureLoader::stoppedHelperIsKilledAndReaped_data()
{
    QTest::addColumn<Stop>("stop");
    // A cancelled load's helper is left to finish its picture, but no longer than the load's
    // time limit.
    QTest::newRow("cancel") << Stop::Cancel;
    // The end of the run: killed at once, and reaped by the event loop while the loader lives on.
    QTest::newRow("stop") << Stop::Stop;
    QTest::newRow("destroy") << Stop::Destroy;
    QTest::newRow("timeLimit") << Stop::TimeLimit;
}

void TestProcessPictureLoader::stoppedHelperIsKilledAndReaped()
{
    QFETCH(Stop, stop);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A helper that hangs once asked, as one stuck in a decoder would, deaf to a polite SIGTERM;
    // it leaves its process id behind.
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    QByteArray script("trap '' TERM\n"
                      "printf R\n"
                      "read -r request\n"
                      "echo $$ > 'PIDFILE.new'\n"
                      "mv 'PIDFILE.new' 'PIDFILE'\n"
                      "exec sleep 600");
    const QString helper
        = writeFakeHelper(dir, script.replace("PIDFILE", QFile::encodeName(pidFile)));
    QVERIFY(!helper.isEmpty());

    auto loader = std::make_unique<ProcessPictureLoader>(
        helper, stop == Stop::Destroy || stop == Stop::Stop ? 600s : 3s);
    QSignalSpy spy(loader.get(), &PictureLoader::finished);
    loader->load(QStringLiteral("/any/cover.jpg"), QSize(8, 8));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pidFile), 20000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    bool isNumber = false;
    const qint64 helperPid = file.readAll().trimmed().toLongLong(&isNumber);
    QVERIFY(isNumber && helperPid > 0);

    switch (stop) {
    case Stop::Cancel:
        loader->cancel();
        break;
    case Stop::Stop:
        loader->stop();
        break;
    case Stop::Destroy:
        loader.reset();
        break;
    case Stop::TimeLimit:
        QVERIFY(spy.wait(20000));
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(helperPid), 20000);
    QCOMPARE(spy.count(), stop == Stop::TimeLimit ? 1 : 0);
    if (stop == Stop::Stop)
        QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QList<qint64>(), 20000); // no zombie either
    if (stop == Stop::TimeLimit)
        QCOMPARE(spy.at(0).at(0).toBool(), false);
}

// One helper waits ahead of need; the one that answered serves the next load too, and once the
// loader is gone no helper is left.
void TestProcessPictureLoader::answeredHelperServesOnAndNothingOutlivesLoader()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString answerPath = dir.filePath(QStringLiteral("answer"));
    QVERIFY(writeFile(answerPath, answer(QSize(1, 1))));
    QVERIFY(writeFile(answerPath + QStringLiteral(".pixels"), pixels(qRgb(1, 2, 3), 1)));
    // Every helper notes its process id when it starts.
    const QString pids = dir.filePath(QStringLiteral("pids"));
    QByteArray script("echo $$ >> 'PIDS'\n" + FakeHelperAnswers);
    PicturePool::Timings timings;
    timings.firstSpare = 0s;
    timings.keepSpare = 600s;
    const QString helper = writeFakeHelper(dir, script.replace("PIDS", QFile::encodeName(pids)));
    QVERIFY(!helper.isEmpty());
    const auto startedHelpers = [&] {
        QFile file(pids);
        QList<qint64> list;
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = file.readAll().split('\n');
            for (const QByteArray &line : lines)
                if (!line.isEmpty())
                    list.append(line.toLongLong());
        }
        return list;
    };

    auto loader = std::make_unique<ProcessPictureLoader>(helper, 600s, timings);
    QTRY_VERIFY_WITH_TIMEOUT(loader->pool().hasReadySpare(), 20000);
    QSignalSpy spy(loader.get(), &PictureLoader::finished);
    for (int load = 1; load <= 3; ++load) {
        loader->load(answerPath, QSize(1, 1));
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.last().at(0).toBool(), true);
        QCOMPARE(spy.last().at(1).value<QImage>().pixel(0, 0), qRgb(1, 2, 3));
        spy.clear(); // the picture shown before goes, as it does on screen
        QVERIFY(loader->pool().hasReadySpare());
    }
    QCOMPARE(loader->pool().startedCount(), 1);

    loader.reset();
    const QList<qint64> started = startedHelpers();
    QCOMPARE(started.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(started.first()), 20000);
    QCOMPARE(childProcesses(), QList<qint64>());
}

void TestProcessPictureLoader::burstGoesToTheWaitingHelper_data()
{
    QTest::addColumn<bool>("isSpareReady");
    QTest::addColumn<int>("waitForFinishing"); // ms
    QTest::addColumn<int>("started"); // helpers started by the time the last picture comes
    // The first item goes to the ready spare, which is decoding when the second comes: it is left
    // to finish, and the last item waits for it.
    QTest::newRow("spareReady") << true << 600000 << 1;
    // No spare yet: the first item starts a helper, and all later ones wait for it.
    QTest::newRow("noSpare") << false << 600000 << 1;
    // Waiting no time for the finishing one: another starts at once, and the first one ready
    // takes the last item.
    QTest::newRow("race") << true << 0 << 2;
}

// A key held on "next": thirty items, each given up for the next before its picture came.
void TestProcessPictureLoader::burstGoesToTheWaitingHelper()
{
    QFETCH(bool, isSpareReady);
    QFETCH(int, waitForFinishing);
    QFETCH(int, started);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString helper = writeFakeHelper(dir, FakeHelperAnswers);
    QVERIFY(!helper.isEmpty());
    QStringList paths;
    for (int item = 1; item <= 30; ++item) {
        const QString path = dir.filePath(QStringLiteral("cover%1").arg(item));
        QVERIFY(writeFile(path, answer(QSize(1, 1))));
        QVERIFY(writeFile(path + QStringLiteral(".pixels"), pixels(qRgb(item, 0x20, 0x30), 1)));
        paths.append(path);
    }
    PicturePool::Timings timings;
    timings.firstSpare = isSpareReady ? 0s : 600s;
    timings.keepSpare = 600s;
    timings.waitForFinishing = std::chrono::milliseconds(waitForFinishing);
    ProcessPictureLoader loader(helper, 20s, timings);
    if (isSpareReady)
        QTRY_VERIFY_WITH_TIMEOUT(loader.pool().hasReadySpare(), 20000);

    QSignalSpy spy(&loader, &PictureLoader::finished);
    // As the saver does: a newer item gives up the load of the one before.
    for (const QString &path : std::as_const(paths)) {
        loader.cancel();
        loader.load(path, QSize(1, 1));
    }
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(0).at(1).value<QImage>().pixel(0, 0), qRgb(30, 0x20, 0x30));
    QCOMPARE(loader.pool().startedCount(), started);
}

// A helper serves a run of pictures, each into a buffer of its own: a picture still held is never
// written over, and a helper whose every buffer is held gives way to another.
void TestProcessPictureLoader::heldPicturesAreNeverWritten()
{
    QList<QString> paths;
    QList<QColor> colours;
    for (int i = 0; i < 5; ++i) {
        const QColor colour(20 + 50 * i, 220 - 40 * i, 60 + 30 * i);
        const QString path = m_dir.filePath(QStringLiteral("held%1.bmp").arg(i));
        const QString error
            = PictureFixtures::write(Kind::Bmp, path, QSize(16, 16), colour, colour);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        paths.append(path);
        colours.append(colour);
    }
    PicturePool::Timings timings;
    timings.firstSpare = 600s;
    timings.keepSpare = 600s;
    ProcessPictureLoader loader(helperProgram(), 20s, timings);
    // Held here, as the picture field holds the one it shows (a spy would hold them all).
    QList<QImage> held;
    connect(&loader, &PictureLoader::finished, this, [&](bool ok, const QImage &image) {
        QVERIFY(ok);
        held.append(image);
    });
    const auto loadAndHold = [&](int i) {
        const qsizetype before = held.size();
        loader.load(paths.at(i), QSize(8, 8));
        return QTest::qWaitFor([&] { return held.size() > before; }, 20000);
    };
    const auto showsItsOwn
        = [&](int heldAt, int i) { return isNear(held.at(heldAt).pixel(4, 4), colours.at(i), 0); };

    for (int i = 0; i < PictureHelper::BufferCount; ++i) {
        QVERIFY(loadAndHold(i));
        // Long enough for what a helper does after an answer while no request comes: it writes
        // the buffer it expects to fill next, if that one has never held a picture.
        QTest::qWait(300);
    }
    QCOMPARE(loader.pool().startedCount(), 1);
    // Every buffer of the first helper holds a picture: another serves the next one.
    QVERIFY(loadAndHold(3));
    QCOMPARE(loader.pool().startedCount(), 2);
    for (int i = 0; i <= 3; ++i)
        QVERIFY2(showsItsOwn(i, i), qPrintable(QString::number(i)));

    // Let go, the buffers serve again.
    held.clear();
    for (int round = 0; round < 2 * PictureHelper::BufferCount; ++round) {
        QVERIFY(loadAndHold(round % 2 == 0 ? 4 : 0));
        QVERIFY(showsItsOwn(int(held.size()) - 1, round % 2 == 0 ? 4 : 0));
        if (held.size() > 1)
            held.removeFirst(); // the picture shown before goes, as it does on screen
    }
    QCOMPARE(loader.pool().startedCount(), 2);
}

// A helper's run is bounded: after its last picture it is ended and a new spare takes its place.
void TestProcessPictureLoader::helperRetiresAtItsCap()
{
    const QString path = fixture(Kind::Bmp);
    QVERIFY(!path.isEmpty());
    PicturePool::Timings timings;
    timings.firstSpare = 600s;
    timings.keepSpare = 600s;
    ProcessPictureLoader loader(helperProgram(), 20s, timings);
    int answered = 0;
    connect(&loader, &PictureLoader::finished, this, [&](bool ok, const QImage &) {
        QVERIFY(ok);
        ++answered;
    });
    for (int i = 1; i <= PictureWire::MaxPicturesPerHelper; ++i) {
        loader.load(path, QSize(8, 8));
        QTRY_COMPARE_WITH_TIMEOUT(answered, i, 20000);
    }
    QCOMPARE(loader.pool().startedCount(), 1);
    // The spent helper goes, and a fresh spare takes its place.
    QTRY_COMPARE_WITH_TIMEOUT(loader.pool().startedCount(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses().size(), 1, 20000);

    loader.load(path, QSize(8, 8));
    QTRY_COMPARE_WITH_TIMEOUT(answered, PictureWire::MaxPicturesPerHelper + 1, 20000);
    QCOMPARE(loader.pool().startedCount(), 2);
}

void TestProcessPictureLoader::failedHelperIsNotReused_data()
{
    // What the fake helper does when asked for a file whose name ends in "bad".
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("timeLimit"); // seconds
    QTest::addColumn<QString>("reason");
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << 20
                           << QStringLiteral("the decoder crashed (SIGSEGV)");
    QTest::newRow("timeout") << QByteArray("exec sleep 600") << 1
                             << QStringLiteral("the decoder took longer than 1 s");
    QTest::newRow("fails") << QByteArray("exit 11") << 20
                           << QStringLiteral("the picture is truncated or corrupt");
}

// A helper that failed a picture, in whatever way, serves no other: the next load gets a new one.
void TestProcessPictureLoader::failedHelperIsNotReused()
{
    QFETCH(QByteArray, action);
    QFETCH(int, timeLimit);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good"));
    QVERIFY(writeFile(good, answer(QSize(1, 1))));
    QVERIFY(writeFile(good + QStringLiteral(".pixels"), pixels(qRgb(4, 5, 6), 1)));
    const QString helper
        = writeFakeHelper(dir,
                          "printf R\n"
                          "while read -r buffer width height length; do\n"
                          "path=$(dd bs=1 count=\"$length\" 2>/dev/null)\n"
                          "pixels=/proc/self/fd/$(echo \"$3\" | cut -d, -f$((buffer + 1)))\n"
                          "case \"$path\" in *bad) "
                              + action
                              + ";; esac\n"
                                "cat \"$path.pixels\" 1<>\"$pixels\"\n"
                                "cat \"$path\"\n"
                                "done");
    QVERIFY(!helper.isEmpty());
    PicturePool::Timings timings;
    timings.firstSpare = 600s;
    timings.keepSpare = 600s;
    ProcessPictureLoader loader(helper, std::chrono::seconds(timeLimit), timings);
    QSignalSpy spy(&loader, &PictureLoader::finished);

    loader.load(good, QSize(1, 1));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.last().at(0).toBool(), true);
    loader.load(dir.filePath(QStringLiteral("bad")), QSize(1, 1));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.last().at(0).toBool(), false);
    QCOMPARE(loader.errorString(), reason);
    QCOMPARE(loader.pool().startedCount(), 1);

    loader.load(good, QSize(1, 1));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.last().at(0).toBool(), true);
    QCOMPARE(spy.last().at(1).value<QImage>().pixel(0, 0), qRgb(4, 5, 6));
    QCOMPARE(loader.pool().startedCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses().size(), 1, 20000);
}

// The CPU limit is re-armed for each picture: a run may use more CPU in all than one picture may,
// while a decode that spins is still ended by the limit. The helper here allows a picture one
// second of CPU (up to two), and each "burn" picture costs 0.7 s.
void TestProcessPictureLoader::cpuLimitIsPerPicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString burn = dir.filePath(QStringLiteral("burn"));
    const QString spin = dir.filePath(QStringLiteral("spin"));
    QVERIFY(writeFile(burn, "burn"));
    QVERIFY(writeFile(spin, "spin"));
    PicturePool::Timings timings;
    timings.firstSpare = 600s;
    timings.keepSpare = 600s;
    // Far beyond the CPU limit: only the limit can end the spinning decode in time.
    ProcessPictureLoader loader(program("spinning-picture-helper"), 60s, timings);
    QSignalSpy spy(&loader, &PictureLoader::finished);
    for (int i = 0; i < 4; ++i) {
        loader.load(burn, QSize(8, 8));
        QVERIFY(spy.wait(20000));
        QVERIFY2(spy.last().at(0).toBool(), qPrintable(loader.errorString()));
        spy.clear();
    }
    QCOMPARE(loader.pool().startedCount(), 1);

    loader.load(spin, QSize(8, 8));
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.last().at(0).toBool(), false);
    QCOMPARE(loader.errorString(), QStringLiteral("the decoder was ended by its CPU limit"));
}

// A waiting helper costs a process's memory: it is kept only while a load is likely (at the
// start, after a load, after expectSoon()), and none is left at rest.
void TestProcessPictureLoader::spareOnlyWhileAChangeIsNear()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("answer"));
    QVERIFY(writeFile(path, answer(QSize(1, 1))));
    QVERIFY(writeFile(path + QStringLiteral(".pixels"), pixels(qRgb(1, 2, 3), 1)));
    const QString helper = writeFakeHelper(dir, FakeHelperAnswers);
    QVERIFY(!helper.isEmpty());
    PicturePool::Timings timings;
    timings.firstSpare = 0s;
    timings.nextSpare = 0s;
    timings.keepSpare = 300ms;
    ProcessPictureLoader loader(helper, 20s, timings);

    QTRY_COMPARE_WITH_TIMEOUT(loader.pool().startedCount(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 20000);
    QVERIFY(!loader.pool().hasSpare());

    QSignalSpy spy(&loader, &PictureLoader::finished);
    loader.load(path, QSize(1, 1));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    // The load's own helper, which then stays as the spare for a while.
    QCOMPARE(loader.pool().startedCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 20000);
    QCOMPARE(loader.pool().startedCount(), 2);

    loader.expectSoon(0s);
    QCOMPARE(loader.pool().startedCount(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 20000);
    QVERIFY(!loader.pool().hasSpare());
}

// The program's exit paths (the display lost, a fatal signal) run no event loop and no
// destructor: the hook kills and reaps every helper of every loader before it returns, a
// decoding one and a spare alike. The loaders may still be destroyed after it.
void TestProcessPictureLoader::exitHookEndsAndReapsHelpers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString helper
        = writeFakeHelper(dir, "trap '' TERM\n" + FakeHelperReadsRequest + "exec sleep 600");
    QVERIFY(!helper.isEmpty());
    PicturePool::Timings timings;
    timings.firstSpare = 0s;
    timings.keepSpare = 600s;
    ProcessPictureLoader decoding(helper, 600s, timings);
    ProcessPictureLoader waiting(helper, 600s, timings);
    QTRY_VERIFY_WITH_TIMEOUT(decoding.pool().hasReadySpare(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(waiting.pool().hasReadySpare(), 20000);
    decoding.load(dir.filePath(QStringLiteral("cover.jpg")), QSize(8, 8));
    QCOMPARE(childProcesses().size(), 2);

    ProcessPictureLoader::endAllHelpers();
    QCOMPARE(childProcesses(), QList<qint64>());
}

QTEST_MAIN(TestProcessPictureLoader)
#include "tst_processpictureloader.moc"
