// SPDX-License-Identifier: MIT
#include "commondialog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The list form: a label, then its semicolon-separated patterns, entries joined by '|'; here "All
// Files" with *.* and the screen saver entry with *.scr.
const QString SaverList = QStringLiteral("All Files (*.*)|*.*|Screen Saver File(*.scr)|*.scr");
// One picture entry whose nine extensions sit in one pattern field, each separated by ';'.
const QString PictureList = QStringLiteral(
    "All Files (*.*)|*.*|Picture File(*.gif,*.jpg,*.jpeg,*.png,*.webp,*.bmp,*.wmf,*.rle,*.emf)"
    "|*.gif;*.jpg;*.jpeg;*.png;*.webp;*.bmp;*.wmf;*.rle;*.emf");

// Whether a Qt name filter lets a file name through, read the way Qt reads it (the blank-separated
// patterns inside the last parentheses) and matched case-sensitively, as the strictest backends
// match.
bool lets(const QString &nameFilter, const QString &fileName)
{
    // The last '(' is the one that counts, so a label with parentheses of its own, like "Screen
    // Saver File(*.scr) (...)", is read from its final group only; for "Any (*)" open is 4 and
    // mid(5, 7 - 4 - 2) gives "*".
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    // A filter with no closing group at its end has no patterns, so it lets nothing through.
    if (open < 0 || !nameFilter.endsWith(QLatin1Char(')')))
        return false;
    const QStringList patterns = nameFilter.mid(open + 1, nameFilter.size() - open - 2)
                                     .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &pattern : patterns) {
        // The wildcard expression is anchored to the whole name, so "*.[sS][cC][rR]" refuses
        // "aurora.scr.bak"; the bracket sets stay character classes, and matching is
        // case-sensitive.
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

}

class TestCommonDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameFilters_data();
    void nameFilters();
    void entriesFilterAsTheirPatternsSay_data();
    void entriesFilterAsTheirPatternsSay();
    void startFolder_data();
    void startFolder();
};

void TestCommonDialog::nameFilters_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("filters");
    // "*.*" becomes "*", so names without a dot match too, and each letter of "scr" becomes a
    // two-case set, so any case passes a case-sensitive match; the source label stays in front.
    QTest::newRow("saver") << SaverList
                           << QStringList { QStringLiteral("All Files (*.*) (*)"),
                                            QStringLiteral(
                                                "Screen Saver File(*.scr) (*.[sS][cC][rR])") };
    // Each semicolon-separated pattern of the picture entry becomes one blank-separated pattern in
    // the single trailing group.
    QTest::newRow("picture")
        << PictureList
        << QStringList { QStringLiteral("All Files (*.*) (*)"),
                         QStringLiteral("Picture File(*.gif,*.jpg,*.jpeg,*.png,*.webp,*.bmp,*.wmf,"
                                        "*.rle,*.emf) (*.[gG][iI][fF] *.[jJ][pP][gG] "
                                        "*.[jJ][pP][eE][gG] *.[pP][nN][gG] *.[wW][eE][bB][pP] "
                                        "*.[bB][mM][pP] *.[wW][mM][fF] *.[rR][lL][eE] "
                                        "*.[eE][mM][fF])") };
    // An empty list gives no filters at all.
    QTest::newRow("empty") << QString() << QStringList();
    // Entries keep their places, so that the preselected index still names the same entry.
    QTest::newRow("noPatterns") << QStringLiteral("Any||Text| *.txt ; ;|Other")
                                << QStringList { QStringLiteral("Any (*)"),
                                                 QStringLiteral("Text (*.[tT][xX][tT])"),
                                                 QStringLiteral("Other (*)") };
    // A blank would split the pattern in a Qt filter, so it becomes '?', which still matches the
    // blank: "my notes.txt" gives "[mM][yY]?[nN][oO][tT][eE][sS].[tT][xX][tT]".
    QTest::newRow("blank") << QStringLiteral("Notes|my notes.txt")
                           << QStringList { QStringLiteral(
                                  "Notes ([mM][yY]?[nN][oO][tT][eE][sS].[tT][xX][tT])") };
    // A bracket set already in the pattern is copied as it stands; only the letters outside it get
    // both cases.
    QTest::newRow("set") << QStringLiteral("Logs|*.log[0-9a]")
                         << QStringList { QStringLiteral("Logs (*.[lL][oO][gG][0-9a])") };
}

void TestCommonDialog::nameFilters()
{
    QFETCH(QString, list);
    QFETCH(QStringList, filters);
    // Whole lists are compared, so the count, order and text of every entry are all checked.
    QCOMPARE(toNameFilters(list), filters);
}

void TestCommonDialog::entriesFilterAsTheirPatternsSay_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("shown");
    // Entry 0 is the "All Files" filter, whose "*" must let through names with no dot and names
    // with several.
    QTest::newRow("allNoDot") << SaverList << 0 << QStringLiteral("xscreensaver") << true;
    QTest::newRow("allDotted") << SaverList << 0 << QStringLiteral("a.b.c") << true;
    QTest::newRow("scr") << SaverList << 1 << QStringLiteral("aurora.scr") << true;
    QTest::newRow("SCR") << SaverList << 1 << QStringLiteral("AURORA.SCR") << true;
    QTest::newRow("Scr") << SaverList << 1 << QStringLiteral("Aurora.Scr") << true;
    // Entry 1 of the saver list: the match is anchored, so a suffix after ".scr" or a missing dot
    // keeps the name out.
    QTest::newRow("scrBak") << SaverList << 1 << QStringLiteral("aurora.scr.bak") << false;
    QTest::newRow("scrNoDot") << SaverList << 1 << QStringLiteral("aurorascr") << false;
    QTest::newRow("program") << SaverList << 1 << QStringLiteral("aurora") << false;
    QTest::newRow("gif") << PictureList << 1 << QStringLiteral("cover.gif") << true;
    QTest::newRow("JPG") << PictureList << 1 << QStringLiteral("COVER.JPG") << true;
    QTest::newRow("Bmp") << PictureList << 1 << QStringLiteral("cover.Bmp") << true;
    QTest::newRow("wmf") << PictureList << 1 << QStringLiteral("cover.wmf") << true;
    QTest::newRow("RLE") << PictureList << 1 << QStringLiteral("cover.RLE") << true;
    QTest::newRow("emf") << PictureList << 1 << QStringLiteral("cover.emf") << true;
    QTest::newRow("jpeg") << PictureList << 1 << QStringLiteral("cover.jpeg") << true;
    QTest::newRow("PNG") << PictureList << 1 << QStringLiteral("COVER.PNG") << true;
    QTest::newRow("png") << PictureList << 1 << QStringLiteral("cover.png") << true;
    QTest::newRow("WebP") << PictureList << 1 << QStringLiteral("cover.WebP") << true;
    // An extension outside the list and a picture extension followed by another suffix are both
    // refused.
    QTest::newRow("tiff") << PictureList << 1 << QStringLiteral("cover.tiff") << false;
    QTest::newRow("jpgTxt") << PictureList << 1 << QStringLiteral("cover.jpg.txt") << false;
    QTest::newRow("pictureAll") << PictureList << 0 << QStringLiteral("README") << true;
}

void TestCommonDialog::entriesFilterAsTheirPatternsSay()
{
    QFETCH(QString, list);
    QFETCH(int, entry);
    QFETCH(QString, fileName);
    QFETCH(bool, shown);
    const QStringList filters = toNameFilters(list);
    // Keeps at() inside the list when a row names an entry the conversion did not produce.
    QVERIFY(entry < filters.size());
    // lets reads the converted filter as Qt would, so this checks toNameFilters' output, not the
    // source list.
    QCOMPARE(lets(filters.at(entry), fileName), shown);
}

void TestCommonDialog::startFolder_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("folder");
    // A file gives its folder, a folder gives itself, a missing file in an existing folder gives
    // that folder, and a path none of whose parts exist gives the temporary folder, the deepest
    // part that exists.
    QTest::newRow("file") << QStringLiteral("savers/aurora.scr") << QStringLiteral("savers");
    QTest::newRow("folder") << QStringLiteral("savers") << QStringLiteral("savers");
    QTest::newRow("goneFile") << QStringLiteral("savers/gone.scr") << QStringLiteral("savers");
    QTest::newRow("goneFolders") << QStringLiteral("gone/deeper/x.scr") << QString();
}

// Paths are relative to a temporary folder that holds savers/aurora.scr.
void TestCommonDialog::startFolder()
{
    QFETCH(QString, location);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("savers")));
    QFile saver(dir.filePath(QStringLiteral("savers/aurora.scr")));
    QVERIFY(saver.open(QIODevice::WriteOnly));
    saver.close();

    // The expected value goes through cleanPath, so startFolder must return a cleaned path; an
    // empty folder column stands for the temporary folder itself.
    QCOMPARE(::startFolder(dir.filePath(location)),
             QDir::cleanPath(folder.isEmpty() ? dir.path() : dir.filePath(folder)));
    // An empty location gives an empty folder rather than any default.
    QCOMPARE(::startFolder(QString()), QString());
}

QTEST_GUILESS_MAIN(TestCommonDialog)
#include "tst_commondialog.moc"
