// SPDX-License-Identifier: MIT
// The saver's job queue: what a flood leaves waiting, and in which order.
#include "jobqueue.h"

#include <QTest>

namespace {

// A script of pushes, one word each: "t" a watchdog tick, "x:TEXT" a message on another device,
// anything else a message on the player's device.
JobQueue::Job job(const QString &word)
{
    if (word == QLatin1String("t"))
        return { JobQueue::Job::Kind::Tick, {}, {} };
    if (word.startsWith(QLatin1String("x:")))
        return { JobQueue::Job::Kind::Message, QStringLiteral("other"), word.mid(2) };
    return { JobQueue::Job::Kind::Message, QStringLiteral("cdjr"), word };
}

QString word(const JobQueue::Job &job)
{
    if (job.kind == JobQueue::Job::Kind::Tick)
        return QStringLiteral("t");
    return job.device == QLatin1String("cdjr") ? job.message : QStringLiteral("x:") + job.message;
}

}

class TestJobQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void policy_data();
    void policy();
    void boundedByBytes();
};

void TestJobQueue::policy_data()
{
    QTest::addColumn<QString>("pushes");
    QTest::addColumn<int>("maxJobs");
    QTest::addColumn<QString>("waiting"); // what pops out, in order
    QTest::addColumn<QString>("supersedes"); // per push: 1 when it supersedes a running item

    QTest::newRow("orderKept") << QStringLiteral("playlist_pointer[1] playlist_item[a] echo[cdjon]")
                               << 64
                               << QStringLiteral("playlist_pointer[1] playlist_item[a] echo[cdjon]")
                               << QStringLiteral("000");
    QTest::newRow("newestPlayingWins")
        << QStringLiteral("playing[a] playlist_pointer[1] playing[b] playing[c]") << 64
        << QStringLiteral("playlist_pointer[1] playing[c]") << QStringLiteral("1011");
    QTest::newRow("newestTimeWins")
        << QStringLiteral("time[0:01] playing[a] time[0:02] time[0:03]") << 64
        << QStringLiteral("playing[a] time[0:03]") << QStringLiteral("0100");
    QTest::newRow("oneTickOneEcho") << QStringLiteral("t echo[cdjon] t echo[cdjon]x") << 64
                                    << QStringLiteral("t echo[cdjon]") << QStringLiteral("0000");
    // Another device's messages are never taken for the player's.
    QTest::newRow("otherDevice") << QStringLiteral("x:playing[a] x:time[1] playing[b] x:time[2]")
                                 << 64
                                 << QStringLiteral("x:playing[a] x:time[1] playing[b] x:time[2]")
                                 << QStringLiteral("0010");
    // Past the bound the oldest go, but never the tick or the echo reply.
    QTest::newRow("boundDropsOldest")
        << QStringLiteral("t echo[cdjon] m1 m2 m3 m4") << 4 << QStringLiteral("t echo[cdjon] m3 m4")
        << QStringLiteral("000000");
    QTest::newRow("boundKeepsNewest")
        << QStringLiteral("t echo[cdjon] m1") << 2 << QStringLiteral("t echo[cdjon] m1")
        << QStringLiteral("000");
}

void TestJobQueue::policy()
{
    QFETCH(QString, pushes);
    QFETCH(int, maxJobs);
    QFETCH(QString, waiting);
    QFETCH(QString, supersedes);
    JobQueue::Limits limits;
    limits.maxJobs = std::size_t(maxJobs);
    JobQueue queue(limits);
    QString said;
    for (const QString &w : pushes.split(QLatin1Char(' ')))
        said += queue.push(job(w)) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(said, supersedes);
    QStringList popped;
    while (!queue.isEmpty())
        popped << word(queue.pop());
    QCOMPARE(popped.join(QLatin1Char(' ')), waiting);
    QCOMPARE(queue.bytes(), 0);
}

// A flood of the largest messages the link carries stays within the size bound.
void TestJobQueue::boundedByBytes()
{
    JobQueue queue;
    const QString large = QStringLiteral("playlist_item[") + QString(65000, QLatin1Char('&'));
    for (int i = 0; i < 1000; ++i)
        queue.push(job(large + QString::number(i)));
    QVERIFY(queue.bytes() <= JobQueue::Limits().maxBytes);
    QVERIFY(queue.size() >= 2);
    // The newest survive, in order.
    QString last;
    while (!queue.isEmpty())
        last = queue.pop().message;
    QVERIFY(last.endsWith(QStringLiteral("999")));
}

QTEST_APPLESS_MAIN(TestJobQueue)
#include "tst_jobqueue.moc"
