// SPDX-License-Identifier: MIT
// The bridge's music reader: covers read by real velorin-music helpers from hostile files made
// here, and by stand-in helpers (shell scripts) that hang or crash where a test says, for what a
// real file can't show on demand: a lookup that never returns, a crash on a given file.
#include "hostilemusic.h"
#include "musicreader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A PNG's header with its size: a picture as far as the reader looks.
const QByteArray CoverBytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0-",
                            30);

QString musicHelper()
{
    return qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin-music");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A stand-in helper: a script that keeps each request's line in requests/ beside it, then does
// what the script's body says for it ($line holds the line, $track the music file's path).
QString standIn(const QDir &folder, const QByteArray &body)
{
    const QString path = folder.filePath(QStringLiteral("stand-in"));
    const QByteArray script = "#!/bin/bash\n"
                              "dir=$(dirname \"$0\")\n"
                              "mkdir -p \"$dir/requests\"\n"
                              "read -r line || exit 0\n"
                              "read -r -N \"$(cut -d' ' -f1 <<<\"$line\")\" art\n"
                              "read -r -N \"$(cut -d' ' -f2 <<<\"$line\")\" track\n"
                              "echo \"$line\" > \"$dir/requests/$$\"\n"
        + body;
    if (!writeFile(path, script))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The request lines the stand-ins got, in no order.
QStringList requestLines(const QDir &folder)
{
    QStringList lines;
    const QDir requests(folder.filePath(QStringLiteral("requests")));
    const QStringList names = requests.entryList(QDir::Files);
    for (const QString &name : names) {
        QFile file(requests.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines.append(QString::fromUtf8(file.readAll().trimmed()));
    }
    return lines;
}

}

class TestMusicReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileFileCostsOnlyItsCover_data();
    void hostileFileCostsOnlyItsCover();
    void harmfulFileIsNotReadAgain_data();
    void harmfulFileIsNotReadAgain();
    void hungLookupHoldsBackNoOther();
    void atMostTwoAtOnce();
};

void TestMusicReader::hostileFileCostsOnlyItsCover_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : HostileMusic::kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

// Whatever the file does to the helper that reads it, its lookup ends without a cover, within the
// time limit, and the next file's cover is found as ever.
void TestMusicReader::hostileFileCostsOnlyItsCover()
{
    QFETCH(QString, kind);
    QTemporaryDir hostile;
    QTemporaryDir album;
    const QString bad = hostile.filePath(QStringLiteral("bad.mp3"));
    QVERIFY(HostileMusic::write(kind, bad));
    const QString good = album.filePath(QStringLiteral("good.mp3"));
    QVERIFY(writeFile(good, HostileMusic::mp3(HostileMusic::id3Frame("TIT2", "\3One"))));
    QVERIFY(writeFile(album.filePath(QStringLiteral("cover.png")), CoverBytes));

    MusicReader::Options options;
    options.program = musicHelper();
    MusicReader reader(options);
    QSignalSpy done(&reader, &MusicReader::done);
    QElapsedTimer clock;
    clock.start();
    const quint64 first = reader.read(QString(), bad);
    QVERIFY(done.wait(options.timeoutMilliseconds + 5000));
    QCOMPARE(done.at(0).at(0).toULongLong(), first);
    QCOMPARE(done.at(0).at(1).toByteArray(), QByteArray());
    QVERIFY(clock.elapsed() < options.timeoutMilliseconds + 2000);

    const quint64 second = reader.read(QString(), good);
    QVERIFY(done.wait(5000));
    QCOMPARE(done.at(1).at(0).toULongLong(), second);
    QCOMPARE(done.at(1).at(1).toByteArray(), CoverBytes);
}

void TestMusicReader::harmfulFileIsNotReadAgain_data()
{
    QTest::addColumn<QByteArray>("body"); // what the stand-in does with its first request
    QTest::addColumn<QString>("mark"); // the second request's mark for the track, "" if none

    QTest::newRow("hangsReading") << QByteArray("echo 'open track'; echo 'stat 5 7'; sleep 30\n")
                                  << "5:7";
    QTest::newRow("crashesReading")
        << QByteArray("echo 'open track'; echo 'stat 5 7'; kill -SEGV $$\n") << "5:7";
    // Held before it could be looked at: the path alone is known.
    QTest::newRow("hangsOpening") << QByteArray("echo 'open track'; sleep 30\n") << "*";
    // A failure before the file was touched is not the file's doing.
    QTest::newRow("hangsAtOnce") << QByteArray("sleep 30\n") << "-";
}

// A file that crashed or held a helper is marked in every later request for it, so that the
// helper leaves it unread while it is the same file; other files are not marked.
void TestMusicReader::harmfulFileIsNotReadAgain()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, mark);
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // The first request does what the row says; every later one is answered at once.
    const QString program
        = standIn(dir,
                  "if [ -e \"$dir/asked\" ]; then echo 'none unread'; exec sleep 30; fi\n"
                  "touch \"$dir/asked\"\n"
                      + body);
    QVERIFY(!program.isEmpty());
    MusicReader::Options options;
    options.program = program;
    options.timeoutMilliseconds = 500;
    MusicReader reader(options);
    QSignalSpy done(&reader, &MusicReader::done);
    const QString track = QStringLiteral("/music/a.mp3");
    reader.read(QString(), track);
    QVERIFY(done.wait(5000));
    QCOMPARE(reader.isRemembered(track), mark != QLatin1String("-"));

    reader.read(QString(), track);
    reader.read(QString(), QStringLiteral("/music/b.mp3"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 5000);
    QStringList lines = requestLines(dir);
    lines.sort();
    const QString trackBytes = QString::number(track.size());
    QStringList expected { QStringLiteral("0 %1 - -").arg(trackBytes),
                           QStringLiteral("0 %1 - %2").arg(trackBytes, mark),
                           QStringLiteral("0 %1 - -").arg(trackBytes) };
    expected.sort();
    QCOMPARE(lines, expected);
}

// A lookup that never returns holds back neither the next track's lookup nor, after the time
// limit, anything at all: its helper is killed and its slot freed.
void TestMusicReader::hungLookupHoldsBackNoOther()
{
    QTemporaryDir folder;
    const QString program
        = standIn(QDir(folder.path()),
                  "case \"$track\" in *hung*) exec sleep 60;; esac\necho 'none nothing there'\n"
                  "exec sleep 60\n");
    MusicReader::Options options;
    options.program = program;
    options.timeoutMilliseconds = 1500;
    MusicReader reader(options);
    QSignalSpy done(&reader, &MusicReader::done);
    QElapsedTimer clock;
    clock.start();
    const quint64 hung = reader.read(QString(), QStringLiteral("/mnt/hung/a.flac"));
    const quint64 next = reader.read(QString(), QStringLiteral("/music/b.flac"));
    QVERIFY(done.wait(5000));
    QCOMPARE(done.at(0).at(0).toULongLong(), next);
    QVERIFY(clock.elapsed() < options.timeoutMilliseconds);
    QVERIFY(done.wait(5000));
    QCOMPARE(done.at(1).at(0).toULongLong(), hung);
    // A coarse timer may end up to 5% early.
    QVERIFY(clock.elapsed() >= options.timeoutMilliseconds * 9 / 10);
}

// Two lookups run at once; a third waits for a free slot.
void TestMusicReader::atMostTwoAtOnce()
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QString program = standIn(dir, "exec sleep 60\n");
    MusicReader::Options options;
    options.program = program;
    options.timeoutMilliseconds = 1000;
    MusicReader reader(options);
    QSignalSpy done(&reader, &MusicReader::done);
    for (const char *path : { "/m/1.flac", "/m/2.flac", "/m/3.flac" })
        reader.read(QString(), QLatin1String(path));
    // The third reaches a helper only once the first two have ended, at their time limit.
    QTRY_COMPARE_WITH_TIMEOUT(requestLines(dir).size(), 3, 5000);
    QVERIFY(done.size() >= 2);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 5000);
}

QTEST_GUILESS_MAIN(TestMusicReader)
#include "tst_musicreader.moc"
