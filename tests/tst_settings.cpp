// SPDX-License-Identifier: MIT
#include "colour.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Exercises SettingsStore, the INI-style options file behind it, and the Colour helpers that parse
// stored colour text and turn it into QColor. Each slot builds its own store, mostly on a file
// inside a QTemporaryDir, so cases share no files; the slots that use the default path rely on the
// runner's per-test configuration home and remove the user file they write. Data-driven slots pair
// a _data function that fills QTest columns with a body that fetches them, so each row runs as its
// own case. Many checks read the saved bytes back directly or through QSettings, so they pin down
// the exact file layout and not only what the store returns.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void valuesSurviveANewStore();
    void missingKeyReadsAsDefault();
    void perUserFileUnderConfigHome();
    void siteDefaultsBelowTheUserFile();
    void textReadsBackUnchanged_data();
    void textReadsBackUnchanged();
    void saveAllWritesOneFileInOrder();
    void foreignLinesReadAndRewrittenWithoutError();
    void failedWriteReportsAndKeepsValues();
    void faultsKeepTheOldFile_data();
    void faultsKeepTheOldFile();
    void colourText_data();
    void colourText();
    void colourResolution_data();
    void colourResolution();
};

void TestSettings::valuesSurviveANewStore()
{
    // The temporary folder and everything in it are deleted when dir leaves scope at the end of
    // the test.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Velorin.conf"));
    {
        // The store lives in its own block so it is destroyed before the reopen below; the second
        // store can only see these values if they reached the file.
        SettingsStore store(file);
        QVERIFY(store.save(SettingsKeys::SaverSection, SettingsKeys::FullPath,
                           QStringLiteral("/opt/savers/my saver & co")));
        // The colour is stored as text; below, Colour::read is expected to turn this text into
        // Colour::WindowBackground.
        QVERIFY(store.save(SettingsKeys::ColourSection, SettingsKeys::Background,
                           QStringLiteral("-2147483643")));
        QVERIFY(store.save(SettingsKeys::PictureSection, SettingsKeys::Name, QStringLiteral("")));
    }
    SettingsStore reopened(file);
    QCOMPARE(reopened.get(SettingsKeys::SaverSection, SettingsKeys::FullPath, {}),
             QStringLiteral("/opt/savers/my saver & co"));
    // Colour::read takes only the key, yet finds the value saved under ColourSection, so that
    // section is implied; the default 0 would show only if the text failed to parse.
    QCOMPARE(Colour::read(reopened, SettingsKeys::Background, 0), Colour::WindowBackground);
    // An empty text is a stored value, not a missing one.
    QCOMPARE(reopened.get(SettingsKeys::PictureSection, SettingsKeys::Name, QStringLiteral("x")),
             QString());
}

void TestSettings::missingKeyReadsAsDefault()
{
    QTemporaryDir dir;
    // Nothing is saved here, so the file never exists and every read falls through to the default
    // passed in.
    SettingsStore store(dir.filePath(QStringLiteral("Velorin.conf")));
    QCOMPARE(store.get(SettingsKeys::SaverSection, SettingsKeys::Name, QStringLiteral("none")),
             QStringLiteral("none"));
    QCOMPARE(Colour::read(store, SettingsKeys::Title, Colour::White), Colour::White);
}

void TestSettings::perUserFileUnderConfigHome()
{
    // The test runner gives every test a configuration home of its own.
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Velorin/Velorin.conf");
    {
        // With no path given, the store picks the per-user file under the generic configuration
        // location, which expected spells out.
        SettingsStore store;
        QCOMPARE(store.fileName(), expected);
        QVERIFY(store.save(SettingsKeys::ColourSection, SettingsKeys::Title,
                           QStringLiteral("16777215")));
    }
    // The file is opened after the store's block ends, so this shows the save reached the disk
    // under the expected section name and key text.
    QFile file(expected);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The raw file text is the failure message, so a mismatch shows the whole file.
    QVERIFY2(text.contains("[Default_color]") && text.contains("Title=16777215"), text);
}

// $XDG_CONFIG_DIRS holds the site's defaults: the user's file wins, then the first folder listed;
// a save writes the user's file alone, without the defaults it read.
void TestSettings::siteDefaultsBelowTheUserFile()
{
    QTemporaryDir dir;
    // Creates name/Velorin/Velorin.conf under the temporary folder with the given bytes; a failing
    // QVERIFY here returns only from the lambda, so the failure is recorded but the test goes on.
    const auto write = [&](const QString &name, const QByteArray &text) {
        QVERIFY(QDir().mkpath(dir.filePath(name + QStringLiteral("/Velorin"))));
        QFile file(dir.filePath(name + QStringLiteral("/Velorin/Velorin.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    };
    // Both site files give Title and Artist, but only site2 gives CDTitle, so the reads below show
    // which layer wins for each key.
    write(QStringLiteral("site1"), "[Default_color]\nTitle=1\nArtist=1\n");
    write(QStringLiteral("site2"), "[Default_color]\nTitle=2\nArtist=2\nCDTitle=2\n");
    const QByteArray previous = qgetenv("XDG_CONFIG_DIRS");
    // The guard runs on every exit, including the early return of a failed check, and deletes the
    // user file so later tests in the same configuration home start clean.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_DIRS", previous);
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                      + QStringLiteral("/Velorin/Velorin.conf"));
    });
    // A folder without the file is passed over.
    qputenv("XDG_CONFIG_DIRS",
            QFile::encodeName(dir.filePath(QStringLiteral("none")) + QLatin1Char(':')
                              + dir.filePath(QStringLiteral("site1")) + QLatin1Char(':')
                              + dir.filePath(QStringLiteral("site2"))));
    // Built only after the variable is set, so the store sees the new folder list.
    SettingsStore store;
    // Removing any user file left from earlier means the layering below depends only on the two
    // site files and this one save.
    QFile::remove(store.fileName());
    QVERIFY(store.save(SettingsKeys::ColourSection, SettingsKeys::Title, QStringLiteral("u")));
    QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::Title, {}), QStringLiteral("u"));
    // Artist is in both site files; the value from site1 wins because site1 is listed before
    // site2.
    QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::Artist, {}), QStringLiteral("1"));
    // CDTitle exists only in site2, so the lookup falls through site1 to the second folder.
    QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::CDTitle, {}),
             QStringLiteral("2"));
    // NextSong is in no layer, so the caller's default comes back.
    QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::NextSong, QStringLiteral("d")),
             QStringLiteral("d"));

    QFile user(store.fileName());
    QVERIFY(user.open(QIODevice::ReadOnly));
    // The user file holds only the one saved key; Artist and CDTitle read from the site files are
    // not copied in.
    QCOMPARE(user.readAll(), QByteArray("[Default_color]\nTitle=u\n"));
    QFile site(dir.filePath(QStringLiteral("site1/Velorin/Velorin.conf")));
    QVERIFY(site.open(QIODevice::ReadOnly));
    // Reading the site defaults does not write to them.
    QCOMPARE(site.readAll(), QByteArray("[Default_color]\nTitle=1\nArtist=1\n"));
}

void TestSettings::textReadsBackUnchanged_data()
{
    QTest::addColumn<QString>("text");
    // A null QString row: stored, it must read back as empty, not as a missing key.
    QTest::newRow("empty") << QString();
    QTest::newRow("path") << QStringLiteral("/home/ann/Pictures/cover-1.jpg");
    QTest::newRow("blanks") << QStringLiteral("  my saver & co  ");
    QTest::newRow("comma") << QStringLiteral("a,b, c");
    // Semicolons and hashes can start comments in INI text, so these must survive the write
    // unharmed.
    QTest::newRow("semicolon") << QStringLiteral("a;b # c");
    QTest::newRow("quotes") << QStringLiteral("say \"hi\" \\ 'there'");
    QTest::newRow("equals") << QStringLiteral("a=b[c]");
    // QSettings marks a serialised QVariant with @Variant( in INI text, so a plain string that
    // starts this way must not be taken for one.
    QTest::newRow("at") << QStringLiteral("@Variant(x)");
    // QSettings uses percent escapes in its INI text, so a literal %U sequence must stay as typed.
    QTest::newRow("percent") << QStringLiteral("100%U0041");
    // The literal is split after \x01 so that the following 1f is plain text and not more hex
    // digits of the same escape.
    QTest::newRow("controls") << QStringLiteral("a\nb\r\tc\x01"
                                                "1f\x7f");
    // Includes a character outside the Basic Multilingual Plane, held in QString as a surrogate
    // pair.
    QTest::newRow("unicode") << QStringLiteral("Åsa – 日本 \U0001F3B5");
}

// Whatever the options window stores reads back as it was, through this store and through
// QSettings, which any other reader of the file may use.
void TestSettings::textReadsBackUnchanged()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Velorin.conf"));
    // The same text is saved as the FullPath value and, in the second entry, as a key name, so
    // escaping is checked for both values and keys.
    QVERIFY(SettingsStore(file).saveAll({
        { SettingsKeys::SaverSection, SettingsKeys::FullPath, text },
        { SettingsKeys::SaverSection, text, QStringLiteral("1") },
    }));
    // A fresh store reads the file again, so the value came from disk and not from memory.
    QCOMPARE(SettingsStore(file).get(SettingsKeys::SaverSection, SettingsKeys::FullPath, {}), text);
    const QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Default_saver/FullPath")).toString(), text);
    // NoError shows QSettings found the whole file well-formed, not just this one key.
    QCOMPARE(settings.status(), QSettings::NoError);
    // QSettings reads a slash in a key as a group separator and cannot look up an empty key, so
    // those rows skip the key check.
    if (!text.isEmpty() && !text.contains(QLatin1Char('/')))
        QCOMPARE(settings.value(QStringLiteral("Default_saver/") + text).toString(),
                 QStringLiteral("1"));
}

// One write, every value in the order given, and values stored earlier kept after them.
void TestSettings::saveAllWritesOneFileInOrder()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Velorin.conf"));
    SettingsStore store(file);
    // Extra is saved first in a write of its own, so it is the older value the batch must keep.
    QVERIFY(store.save(SettingsKeys::ColourSection, QStringLiteral("Extra"), QStringLiteral("7")));
    // Sections come out in the order their first value appears in the batch and keys in the order
    // given; the colour section gets Time and Background first, with the older Extra after them.
    QVERIFY(store.saveAll({
        { SettingsKeys::SaverSection, SettingsKeys::Name, QStringLiteral("aurora.scr") },
        { SettingsKeys::PictureSection, SettingsKeys::Name, QString() },
        { SettingsKeys::ColourSection, SettingsKeys::Time, QStringLiteral("255") },
        { SettingsKeys::ColourSection, SettingsKeys::Background, QStringLiteral("-2147483643") },
    }));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Exact bytes: a blank line separates sections, an empty value is written as Name= with
    // nothing after it, and no blank line follows the last key.
    QCOMPARE(written.readAll(),
             QByteArray("[Default_saver]\nName=aurora.scr\n\n"
                        "[Default_picture]\nName=\n\n"
                        "[Default_color]\nTime=255\nBackground=-2147483643\nExtra=7\n"));
    // The batch's values are also visible through the same store without reopening it.
    QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::Background, {}),
             QStringLiteral("-2147483643"));
}

// A file edited by hand: what can be read is read, and the next save is no failure.
void TestSettings::foreignLinesReadAndRewrittenWithoutError()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Velorin.conf"));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Starts with the UTF-8 byte order mark, then mixes a # comment, a line with no equals
        // sign and a ; comment among the real keys, all of which reading must pass over.
        out.write("\xEF\xBB\xBF[Default_saver]\n"
                  "# my saver\n"
                  "Name=aurora.scr\n"
                  "a line without an equals sign\n"
                  "; old\n"
                  "FullPath=/opt/savers/a,b.scr\n"
                  "[Default_color]\n"
                  "Title=255\n");
    }
    SettingsStore store(file);
    QCOMPARE(store.get(SettingsKeys::SaverSection, SettingsKeys::Name, {}),
             QStringLiteral("aurora.scr"));
    // QSettings would read an unquoted comma as a list separator; the store must return the comma
    // as part of the text.
    QCOMPARE(store.get(SettingsKeys::SaverSection, SettingsKeys::FullPath, {}),
             QStringLiteral("/opt/savers/a,b.scr"));
    QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::Title, {}),
             QStringLiteral("255"));

    // This save rewrites the whole file, including the lines the store could not read.
    QVERIFY(store.save(SettingsKeys::ColourSection, SettingsKeys::Time, QStringLiteral("0")));
    const QSettings rewritten(file, QSettings::IniFormat);
    // Four keys, namely Name, FullPath, Title and the new Time, so the line without an equals sign
    // does not come back as a key.
    QCOMPARE(rewritten.allKeys().size(), 4);
    QCOMPARE(rewritten.value(QStringLiteral("Default_saver/FullPath")).toString(),
             QStringLiteral("/opt/savers/a,b.scr"));
    QCOMPARE(rewritten.status(), QSettings::NoError);
}

void TestSettings::failedWriteReportsAndKeepsValues()
{
    QTemporaryDir dir;
    // An ordinary file stands where the store's folder would be, so neither the folder nor the
    // file can be created beneath it.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore unwritable(blocker.fileName() + QStringLiteral("/Velorin.conf"));
    QVERIFY(!unwritable.save(SettingsKeys::ColourSection, SettingsKeys::Time, QStringLiteral("1")));

    // The store's file is a folder: nothing can replace it.
    const QString folder = dir.filePath(QStringLiteral("folder.conf"));
    QVERIFY(QDir().mkdir(folder));
    // The path is a folder, so the store has no regular file to read from or replace.
    SettingsStore store(folder);
    QVERIFY(!store.saveAll(
        { { SettingsKeys::ColourSection, SettingsKeys::Time, QStringLiteral("1") } }));
    // The failed batch leaves the store's values as they were, so the read still gives the
    // default.
    QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::Time, QStringLiteral("none")),
             QStringLiteral("none"));
}

namespace {

// Placed at the store's path before a save; the rows that keep a regular old file expect its
// Time=255 to read back as the old value.
const QByteArray OldText = "[Default_color]\nTime=255\n";

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // Gives an empty array when the file can't be opened, which the comparison then tells apart
    // from OldText.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the whole buffer was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file type bits of path itself, not of what a link leads to.
mode_t typeOf(const QString &path)
{
    struct stat info;
    // Masking with S_IFMT keeps only the type bits; a failed lstat gives 0, which matches no real
    // file type, so a vanished path is caught.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

QStringList entries(const QString &folder)
{
    // Hidden and System also list dot files, FIFOs and device nodes, so a stray temporary file or
    // the special file itself shows up in the comparison.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

// Saves values to path in a child whose files may grow to limit bytes at most, as on a full
// disk; returns the store's reason, or "saved".
QString saveWithSizeLimit(const QString &path, const QList<SettingsStore::Value> &values,
                          rlim_t limit)
{
    // The child writes its verdict into the pipe and the parent reads it to end of file; O_CLOEXEC
    // keeps the ends from leaking into any program the child might start.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe");
    // The limit is set only in the child, so the test process keeps its normal file size limit.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // A write past the limit would otherwise end the child before the store could say why.
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both lowered; with limit 1024, any write that would take a file
        // past 1024 bytes fails.
        const rlimit size { limit, limit };
        // Returned if setrlimit fails; it matches no expected reason, so that row fails.
        QByteArray result = "no limit";
        if (::setrlimit(RLIMIT_FSIZE, &size) == 0) {
            SettingsStore store(path);
            // With SIGXFSZ ignored, the oversized write fails with an error instead of a signal,
            // and the test expects the text File too large in lastError.
            result = store.saveAll(values) ? QByteArray("saved") : store.lastError().toUtf8();
        }
        // _exit skips static destructors and exit handlers, so the child runs none of the test
        // framework's teardown it inherited from the parent.
        const bool written
            = ::write(pipeFds[1], result.constData(), size_t(result.size())) == result.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray result;
    char buffer[512];
    ssize_t size;
    // The loop ends at end of file, which comes only once every write end is closed: the parent's
    // copy was closed above and the child's closes when it exits.
    while ((size = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, size);
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    // A child that wrote nothing gives an empty result, which matches neither saved nor any
    // reason.
    return QString::fromUtf8(result);
}

}

// What the options window's OK meets: a full disk, special files at the store's path, a link
// to the real file, a very large store. A failure leaves the old file as it was (its bytes, or
// the special file itself) and says why; the special files are read as no values, with a line.
void TestSettings::faultsKeepTheOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: the save works
    // A 4096-character value is added to the batch later, so the file outgrows the 1024-byte
    // limit.
    QTest::newRow("diskFull") << QStringLiteral("diskFull") << QStringLiteral("File too large");
    QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("a FIFO");
    QTest::newRow("device") << QStringLiteral("device") << QStringLiteral("a character device");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("a folder");
    QTest::newRow("linkToFifo") << QStringLiteral("linkToFifo") << QStringLiteral("a FIFO");
    // An empty reason marks rows whose save must succeed.
    QTest::newRow("linkToFile") << QStringLiteral("linkToFile") << QString();
    QTest::newRow("manyKeys") << QStringLiteral("manyKeys") << QString();
    QTest::newRow("firstFile") << QStringLiteral("firstFile") << QString();
}

void TestSettings::faultsKeepTheOldFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Velorin.conf"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    const QString target = elsewhere + QStringLiteral("/real.conf");
    // The 8-bit path that the POSIX calls below need.
    const QByteArray encoded = QFile::encodeName(path);
    QList<SettingsStore::Value> values {
        { SettingsKeys::SaverSection, SettingsKeys::Name, QStringLiteral("aurora.scr") },
        { SettingsKeys::ColourSection, SettingsKeys::Time, QStringLiteral("16777215") },
    };

    if (kind == QLatin1String("fifo")) {
        // A FIFO where the file should be; the store is expected to read it as no values and to
        // refuse to save over it.
        QVERIFY(::mkfifo(encoded.constData(), 0600) == 0);
    } else if (kind == QLatin1String("device")) {
        // A node like /dev/null's, made here so that a fault can't touch the real one.
        if (::mknod(encoded.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("linkToFifo")) {
        // The FIFO sits in elsewhere and the store's path is a link to it, so the store must see
        // through the link to the FIFO.
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("linkToFile")) {
        // A regular file reached through a link; the save must replace the target while the link
        // stays in place.
        QVERIFY(writeFile(target, OldText));
        QVERIFY(QFile::link(target, path));
    } else if (kind != QLatin1String("firstFile")) {
        QVERIFY(writeFile(path, OldText));
    }
    if (kind == QLatin1String("diskFull")) {
        // Pushes the file far past the 1024-byte limit that saveWithSizeLimit gets.
        values.append({ SettingsKeys::PictureSection, SettingsKeys::FullPath,
                        QString(4096, QLatin1Char('p')) });
    } else if (kind == QLatin1String("manyKeys")) {
        // 100000 entries over ten sections, with Key i going to Section(i mod 10); for example
        // Key99999 lands in Section9 and Key50003 in Section3, as the final checks expect.
        for (int i = 0; i < 100'000; ++i)
            values.append({ QStringLiteral("Section%1").arg(i % 10), QStringLiteral("Key%1").arg(i),
                            QString::number(i) });
    }
    // Afterwards the same files as now, and a first one, made by the save.
    const bool isFirstFile = kind == QLatin1String("firstFile");
    // A first file must end up regular; for the other kinds the type found now, such as a FIFO or
    // a link, must survive the save.
    const mode_t type = isFirstFile ? S_IFREG : typeOf(path);
    QStringList before = entries(dir.path());
    // For firstFile the listing after the save should gain only the new file; it is sorted
    // case-insensitively to match the name order QDir uses by default.
    if (isFirstFile) {
        before.append(QFileInfo(path).fileName());
        before.sort(Qt::CaseInsensitive);
    }
    // elsewhere must be unchanged too, so no temporary file is left beside a link's target.
    const QStringList beforeElsewhere = entries(elsewhere);

    QString error;
    if (kind == QLatin1String("diskFull")) {
        // Runs in a child process because the file size limit applies to the whole process.
        error = saveWithSizeLimit(path, values, 1024);
    } else {
        // In this branch a non-empty reason means one of the special-file rows.
        const bool isSpecial = !reason.isEmpty();
        // Declaring the warning keeps it out of the log and also fails the test if the store never
        // emits it.
        if (isSpecial)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("not a regular file: using the "
                                                                   "defaults")));
        SettingsStore store(path);
        // Special files read as no values and firstFile has no file yet, so only the other kinds
        // show OldText's 255.
        const bool hasOldValue = !isSpecial && !isFirstFile;
        QCOMPARE(store.get(SettingsKeys::ColourSection, SettingsKeys::Time, QStringLiteral("x")),
                 hasOldValue ? QStringLiteral("255") : QStringLiteral("x"));
        // The save warning must begin with the fixed text and end with the row's reason.
        if (isSpecial)
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QStringLiteral("^cannot save the options to .*") + reason));
        // The usual umask, which would leave a new file readable by everyone.
        const mode_t savedUmask = ::umask(022);
        error = store.saveAll(values) ? QStringLiteral("saved") : store.lastError();
        ::umask(savedUmask);
    }

    // lstat is used, so a link must still be a link and a FIFO still a FIFO.
    QCOMPARE(typeOf(path), type);
    // The same names as before: no leftover temporary file, and the special file not replaced.
    QCOMPARE(entries(dir.path()), before);
    if (!reason.isEmpty()) {
        // The error must name both the reason and the path, so a user can tell what went wrong and
        // where.
        QVERIFY2(error.contains(reason) && error.contains(path), qPrintable(error));
        QCOMPARE(entries(elsewhere), beforeElsewhere);
        // Only diskFull had a regular old file, so only there can its bytes be compared; for the
        // special files the type check above shows they are still in place.
        if (kind == QLatin1String("diskFull"))
            QCOMPARE(contentOf(path), OldText);
        return;
    }
    QCOMPARE(error, QStringLiteral("saved"));
    // The link stays a link; its target was replaced in its own folder, which holds nothing else.
    QCOMPARE(entries(elsewhere), beforeElsewhere);
    // Reading through a new store shows the values went to disk.
    SettingsStore reopened(path);
    QCOMPARE(reopened.get(SettingsKeys::ColourSection, SettingsKeys::Time, {}),
             QStringLiteral("16777215"));
    // The new text is found in the link's target, so the save went through the link rather than
    // replacing it.
    if (kind == QLatin1String("linkToFile"))
        QVERIFY(contentOf(target).contains("Name=aurora.scr"));
    if (isFirstFile) {
        struct stat info;
        QVERIFY(::stat(encoded.constData(), &info) == 0);
        // Only the permission bits are compared; 0600 means owner read and write only, despite the
        // 022 umask around the save.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }
    if (kind == QLatin1String("manyKeys")) {
        // Checks the last entry and one from the middle, so the whole large batch was written and
        // reads back.
        QCOMPARE(reopened.get(QStringLiteral("Section9"), QStringLiteral("Key99999"), {}),
                 QStringLiteral("99999"));
        QCOMPARE(reopened.get(QStringLiteral("Section3"), QStringLiteral("Key50003"), {}),
                 QStringLiteral("50003"));
    }
}

void TestSettings::colourText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint32>("expected");
    // No row stores this value, so reading it shows the text was rejected.
    const qint32 fallback = 0x123456;
    QTest::newRow("white") << QStringLiteral("16777215") << 0x00FFFFFF;
    QTest::newRow("system") << QStringLiteral("-2147483643") << Colour::WindowBackground;
    // Blanks around the number are allowed.
    QTest::newRow("blanks") << QStringLiteral(" 255 ") << 255;
    // The smallest signed 32-bit value, the exact lower end of the accepted range.
    QTest::newRow("int32min") << QStringLiteral("-2147483648") << qint32(0x80000000u);
    // One past the largest signed 32-bit value, so it is rejected rather than wrapped.
    QTest::newRow("tooBig") << QStringLiteral("2147483648") << fallback;
    QTest::newRow("tooSmall") << QStringLiteral("-2147483649") << fallback;
    QTest::newRow("word") << QStringLiteral("red") << fallback;
    QTest::newRow("fraction") << QStringLiteral("1.5") << fallback;
    // Hex notation is not accepted; only decimal whole numbers are.
    QTest::newRow("hex") << QStringLiteral("0xFF") << fallback;
    // Unlike the empty string in textReadsBackUnchanged, an empty colour reads as the default.
    QTest::newRow("empty") << QString() << fallback;
}

// A stored colour that is not a whole number in the signed 32-bit range reads as the reader's
// default instead of failing the reader.
void TestSettings::colourText()
{
    QFETCH(QString, stored);
    QFETCH(qint32, expected);
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("Velorin.conf")));
    // Saved under ColourSection, the section Colour::read looks in.
    QVERIFY(store.save(SettingsKeys::ColourSection, SettingsKeys::Time, stored));
    QCOMPARE(Colour::read(store, SettingsKeys::Time, 0x123456), expected);
}

void TestSettings::colourResolution_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QColor>("expected");
    // These two rows fix the byte order: the low byte is red and the third byte is blue.
    QTest::newRow("red") << 0x000000FF << QColor(255, 0, 0);
    QTest::newRow("blue") << 0x00FF0000 << QColor(0, 0, 255);
    QTest::newRow("lightRed") << Colour::LightRed << QColor(255, 128, 128);
    QTest::newRow("windowBackground") << Colour::WindowBackground << QColor(Qt::white);
    QTest::newRow("menuText") << Colour::MenuText << QColor(Qt::black);
    QTest::newRow("tooltipBackground") << Colour::system(24) << QColor(255, 255, 225);
    // A system value the resolver does not know is expected to give black.
    QTest::newRow("unknownSystem") << Colour::system(31) << QColor(Qt::black);
}

// System colours come from the classic scheme, never from the desktop's theme: a dark palette
// must not turn the design's white-on-black fields into grey on black.
void TestSettings::colourResolution()
{
    QFETCH(qint32, value);
    QFETCH(QColor, expected);
    // Every colour in this palette is dark, so a lookup that went through the palette would differ
    // from the expected values.
    QPalette dark(QColor(30, 30, 30), QColor(40, 40, 40));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, QColor(60, 60, 60));
    // Kept so the normal palette can be put back for the next row.
    const QPalette original = QGuiApplication::palette();
    // Resolving the same value before and after the palette change must give the same colour.
    QCOMPARE(Colour::resolve(value), expected);
    QGuiApplication::setPalette(dark);
    QCOMPARE(Colour::resolve(value), expected);
    QGuiApplication::setPalette(original);
    // System values can't be recovered from their resolved colour, so only the plain colours must
    // round-trip through fromColor.
    if (!Colour::isSystem(value))
        QCOMPARE(Colour::fromColor(expected), value);
}

// Supplies main, which runs every private slot of TestSettings as a test, each _data slot feeding
// its rows to the slot of the same name.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
