// SPDX-License-Identifier: MIT
// The saver's job queue: what a flood leaves waiting, and in which order.
#include "jobqueue.h"
#include "playermessages.h"

#include <QHash>
#include <QTest>

namespace {

PlayerMessages::Item item(const QString &title)
{
    PlayerMessages::Item item;
    item.album = QStringLiteral("CD");
    item.artist = QStringLiteral("Artist");
    item.title = title;
    item.totalTime = QStringLiteral("3:00");
    return item;
}

// A script of pushes, one word each, and back: "t" a watchdog tick; "p:NAME" an item now
// playing, "time:T" an elapsed time, "echo" an echo reply ("echo+" with more after it), "ptr:N" a
// playlist position and "item:NAME" a playlist item, each as the protocol writes it; "x:WORD" the
// message of WORD on another device; anything else a text on the player's device as it stands.
// What holds no message (another device's, a text that is none) pops as "-".
class Script
{
public:
    JobQueue::Job job(const QString &word)
    {
        if (word == QLatin1String("t"))
            return JobQueue::Job::tick();
        if (word.startsWith(QLatin1String("x:")))
            return JobQueue::Job::event(QStringLiteral("other"), text(word.mid(2)));
        return JobQueue::Job::event(QStringLiteral("cdjr"), text(word));
    }

    QString word(const JobQueue::Job &job) const
    {
        if (job.kind == JobQueue::Job::Kind::Tick)
            return QStringLiteral("t");
        if (!job.message)
            return QStringLiteral("-");
        return m_words.value(PlayerMessages::write(*job.message));
    }

private:
    QString text(const QString &word)
    {
        const QString argument = word.section(QLatin1Char(':'), 1);
        QString text = word;
        if (word.startsWith(QLatin1String("p:")))
            text = PlayerMessages::playingMessage(item(argument));
        else if (word.startsWith(QLatin1String("time:")))
            text = PlayerMessages::timeMessage(argument);
        else if (word == QLatin1String("echo"))
            text = PlayerMessages::echoReply();
        else if (word == QLatin1String("echo+"))
            text = PlayerMessages::echoReply() + QLatin1Char('x');
        else if (word.startsWith(QLatin1String("ptr:")))
            text = PlayerMessages::pointerMessage(argument.toInt());
        else if (word.startsWith(QLatin1String("item:")))
            text = PlayerMessages::itemMessage(2, item(argument));
        m_words.insert(text, word);
        return text;
    }

    QHash<QString, QString> m_words;
};

}

class TestJobQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void policy_data();
    void policy();
    void malformedIsNoKind_data();
    void malformedIsNoKind();
    void boundedByBytes();
};

void TestJobQueue::policy_data()
{
    QTest::addColumn<QString>("pushes");
    QTest::addColumn<int>("maxJobs");
    QTest::addColumn<QString>("waiting"); // what pops out, in order
    QTest::addColumn<QString>("supersedes"); // per push: 1 when it supersedes a running item

    QTest::newRow("orderKept") << QStringLiteral("ptr:1 item:a echo") << 64
                               << QStringLiteral("ptr:1 item:a echo") << QStringLiteral("000");
    QTest::newRow("newestPlayingWins") << QStringLiteral("p:a ptr:1 p:b p:c") << 64
                                       << QStringLiteral("ptr:1 p:c") << QStringLiteral("1011");
    QTest::newRow("newestTimeWins") << QStringLiteral("time:0:01 p:a time:0:02 time:0:03") << 64
                                    << QStringLiteral("p:a time:0:03") << QStringLiteral("0100");
    // An echo reply is known by its beginning: what follows it changes nothing.
    QTest::newRow("oneTickOneEcho") << QStringLiteral("t echo t echo+") << 64
                                    << QStringLiteral("t echo") << QStringLiteral("0000");
    // Another device's messages are never taken for the player's, and wait all the same.
    QTest::newRow("otherDevice") << QStringLiteral("x:p:a x:time:1 p:b x:time:2") << 64
                                 << QStringLiteral("- - p:b -") << QStringLiteral("0010");
    // Past the bound the oldest go, but never the tick or the echo reply.
    QTest::newRow("boundDropsOldest")
        << QStringLiteral("t echo ptr:1 ptr:2 ptr:3 ptr:4") << 4
        << QStringLiteral("t echo ptr:3 ptr:4") << QStringLiteral("000000");
    QTest::newRow("boundKeepsNewest") << QStringLiteral("t echo ptr:1") << 2
                                      << QStringLiteral("t echo ptr:1") << QStringLiteral("000");
    // A text that is no message counts against the bound like any other.
    QTest::newRow("boundCountsNone")
        << QStringLiteral("ptr:1 m1 m2") << 2 << QStringLiteral("- -") << QStringLiteral("000");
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
    Script script;
    QString said;
    for (const QString &w : pushes.split(QLatin1Char(' ')))
        said += queue.push(script.job(w)) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(said, supersedes);
    QStringList popped;
    while (!queue.isEmpty())
        popped << script.word(queue.pop());
    QCOMPARE(popped.join(QLatin1Char(' ')), waiting);
    QCOMPARE(queue.bytes(), 0);
}

void TestJobQueue::malformedIsNoKind_data()
{
    using Kind = PlayerMessages::Message::Kind;
    const QString playing = PlayerMessages::format(Kind::Playing).prefix;
    const QString time = PlayerMessages::format(Kind::Time).prefix;
    QTest::addColumn<QString>("text");
    // Begins like an item now playing but does not parse: it must neither drop a valid item
    // waiting nor cut short one being shown.
    QTest::newRow("playingShort") << playing + QStringLiteral("[a]");
    QTest::newRow("playingBare") << playing;
    QTest::newRow("playingFiveFields") << PlayerMessages::playingMessage(item(QStringLiteral("a")))
                                              .section(QStringLiteral("\",\""), 0, 4);
    QTest::newRow("playingUnquoted") << playing + QStringLiteral("[CD,Artist,Song,3:00,,,1]");
    // Begins like an elapsed time but does not parse: the valid time waiting stays.
    QTest::newRow("timeNegative") << PlayerMessages::timeMessage(QStringLiteral("-0:01"));
    QTest::newRow("timeBare") << time;
}

// A text that begins like a kind of message but is none waits as an ordinary message, behind
// the valid ones, and supersedes nothing.
void TestJobQueue::malformedIsNoKind()
{
    QFETCH(QString, text);
    JobQueue queue;
    Script script;
    QVERIFY(queue.push(script.job(QStringLiteral("p:a"))));
    queue.push(script.job(QStringLiteral("time:0:01")));
    const JobQueue::Job malformed = JobQueue::Job::event(QStringLiteral("cdjr"), text);
    QCOMPARE(JobQueue::kindOf(malformed), JobQueue::Kind::Other);
    QVERIFY(!queue.push(malformed));
    QCOMPARE(queue.size(), std::size_t(3));
    QCOMPARE(script.word(queue.pop()), QStringLiteral("p:a"));
    QCOMPARE(script.word(queue.pop()), QStringLiteral("time:0:01"));
    QCOMPARE(script.word(queue.pop()), QStringLiteral("-"));
}

// A flood of the largest messages the link carries stays within the size bound.
void TestJobQueue::boundedByBytes()
{
    JobQueue queue;
    const PlayerMessages::Item large = item(QString(65000, QLatin1Char('&')));
    for (int i = 0; i < 1000; ++i)
        queue.push(
            JobQueue::Job::event(QStringLiteral("cdjr"), PlayerMessages::itemMessage(i, large)));
    QVERIFY(queue.bytes() <= JobQueue::Limits().maxBytes);
    QVERIFY(queue.size() >= 2);
    // The newest survive, in order.
    qint32 last = -1;
    while (!queue.isEmpty())
        last = queue.pop().message->number;
    QCOMPARE(last, 999);
}

QTEST_APPLESS_MAIN(TestJobQueue)
#include "tst_jobqueue.moc"
