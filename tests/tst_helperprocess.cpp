// SPDX-License-Identifier: MIT
#include "helperprocess.h"

#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Descriptors of ours, close-on-exec as every one of ours is, that a helper may or may not get.
class TestHelperProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void inheritsOnlyTheNamedDescriptors();
};

void TestHelperProcess::inheritsOnlyTheNamedDescriptors()
{
    const int named = ::memfd_create("named", MFD_CLOEXEC);
    const int other = ::memfd_create("other", MFD_CLOEXEC);
    QVERIFY(named >= 0 && other >= 0);

    HelperProcess helper;
    helper.launch(QStringLiteral("/bin/sh"),
                  { QStringLiteral("-c"),
                    QStringLiteral("for fd in %1 %2; do [ -e /proc/self/fd/$fd ] && echo $fd; "
                                   "done; exit 0")
                        .arg(named)
                        .arg(other) },
                  { named });
    QVERIFY(helper.waitForFinished(20000));
    QCOMPARE(helper.exitCode(), 0);
    QCOMPARE(helper.readAllStandardOutput().trimmed(), QByteArray::number(named));
    // Ours stay as they were: close-on-exec for anything else we start.
    QCOMPARE(::fcntl(named, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(named);
    ::close(other);
}

QTEST_MAIN(TestHelperProcess)
#include "tst_helperprocess.moc"
