// SPDX-License-Identifier: MIT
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

void TestHelperPath::installedFirstThenBeside_data()
{
    // Helpers present under a prefix whose programs are in bin/, and the one expected.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isFound");
    const QString installed = QStringLiteral("libexec/velorin/velorin-picture");
    const QString beside = QStringLiteral("bin/velorin-picture");
    QTest::newRow("installed") << QStringList { installed } << installed << true;
    QTest::newRow("buildTree") << QStringList { beside } << beside << true;
    QTest::newRow("both") << QStringList { beside, installed } << installed << true;
    QTest::newRow("none") << QStringList {} << beside << false;
    // A file that can't be run is no helper.
    QTest::newRow("notExecutable")
        << QStringList { installed + QStringLiteral(":noexec") } << beside << false;
    QTest::newRow("folder") << QStringList { installed + QStringLiteral(":folder"), beside }
                            << beside << true;
}

void TestHelperPath::installedFirstThenBeside()
{
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QFETCH(bool, isFound);
    QTemporaryDir prefix;
    QDir root(prefix.path());
    QVERIFY(root.mkpath(QStringLiteral("bin")));
    for (const QString &entry : present) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        const QString path = root.filePath(parts[0]);
        const QString kind = parts.value(1);
        QVERIFY(root.mkpath(QFileInfo(path).path()));
        if (kind == QLatin1String("folder")) {
            QVERIFY(root.mkpath(path));
            continue;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        if (kind != QLatin1String("noexec"))
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }

    const HelperPath::Lookup lookup = HelperPath::find(root.filePath(QStringLiteral("bin")));
    QCOMPARE(lookup.path, root.filePath(expected));
    QCOMPARE(lookup.isFound, isFound);
}

QTEST_GUILESS_MAIN(TestHelperPath)
#include "tst_helperpath.moc"
