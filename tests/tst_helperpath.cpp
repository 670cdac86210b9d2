// SPDX-License-Identifier: MIT
#include "helperlocation.h"
#include "helperpath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestHelperPath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installedFirstThenBeside_data();
    void installedFirstThenBeside();
};

// Each helper name gets six rows. An entry in present is a path under the prefix, optionally
// suffixed ":noexec" (a file left without the run bit) or ":folder" (made as a directory);
// expected is also relative to the prefix.
void TestHelperPath::installedFirstThenBeside_data()
{
    // The helper, the ones present under a prefix whose programs are in bin/, and the one
    // expected.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isFound");
    for (const char *name : { "velorin-picture", "velorin-music" }) {
        const QString installed = QStringLiteral("libexec/velorin/") + QLatin1String(name);
        const QString beside = QStringLiteral("bin/") + QLatin1String(name);
        const auto row
            = [name](const char *tag) -> QTestData & { return QTest::addRow("%s/%s", name, tag); };
        row("installed") << QString::fromLatin1(name) << QStringList { installed } << installed
                         << true;
        row("buildTree") << QString::fromLatin1(name) << QStringList { beside } << beside << true;
        // Beside is created first here, so the installed path winning shows preference, not
        // creation order, decides.
        row("both") << QString::fromLatin1(name) << QStringList { beside, installed } << installed
                    << true;
        // With nothing usable the lookup still names the path beside bin/, only with isFound
        // false.
        row("none") << QString::fromLatin1(name) << QStringList {} << beside << false;
        // A file that can't be run is no helper.
        row("notExecutable") << QString::fromLatin1(name)
                             << QStringList { installed + QStringLiteral(":noexec") } << beside
                             << false;
        // A directory at the installed place is skipped in favour of the runnable file beside it.
        row("folder") << QString::fromLatin1(name)
                      << QStringList { installed + QStringLiteral(":folder"), beside } << beside
                      << true;
    }
}

void TestHelperPath::installedFirstThenBeside()
{
    QFETCH(QString, name);
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QFETCH(bool, isFound);
    QTemporaryDir prefix;
    QDir root(prefix.path());
    // bin/ exists even when empty, since the lookup starts from its path.
    QVERIFY(root.mkpath(QStringLiteral("bin")));
    for (const QString &entry : present) {
        // parts.value(1) gives an empty kind for plain entries, so they become runnable files.
        const QStringList parts = entry.split(QLatin1Char(':'));
        const QString path = root.filePath(parts[0]);
        const QString kind = parts.value(1);
        // Parent folders first, e.g. libexec/velorin for an installed entry.
        QVERIFY(root.mkpath(QFileInfo(path).path()));
        if (kind == QLatin1String("folder")) {
            QVERIFY(root.mkpath(path));
            continue;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // Only the owner's execute bit is added; a ":noexec" file keeps the permissions it was
        // written with.
        if (kind != QLatin1String("noexec"))
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }

    const QString bin = root.filePath(QStringLiteral("bin"));
    const HelperLocation::Lookup lookup = HelperLocation::find(bin, name);
    QCOMPARE(lookup.path, root.filePath(expected));
    QCOMPARE(lookup.isFound, isFound);
    // The saver's own lookup of its picture helper agrees.
    if (name == QLatin1String("velorin-picture")) {
        QCOMPARE(HelperPath::find(bin).path, lookup.path);
        QCOMPARE(HelperPath::find(bin).isFound, isFound);
    }
}

// No GUI application is needed, as the test only touches files.
QTEST_GUILESS_MAIN(TestHelperPath)
#include "tst_helperpath.moc"
