// SPDX-License-Identifier: MIT
#include "poolpolicy.h"

#include <QHash>
#include <QStringList>
#include <QTest>

using Kind = PoolPolicy::Decision::Kind;
using State = PoolPolicy::HelperState;
using Time = PoolPolicy::Time;

namespace {

// Runs steps against a policy with the default timings and says what it decided, in order:
// "start 1", "lend 1", "end 1", "prepare 1", "ready", "failure". A step is one of
//   "at T"            the clock reaches T ms (it starts at 0)
//   "take", "giveBack K", "supersede K T", "end K", "loadEnded", "expectSoon T", "stop"
//   "K ready"         helper K says it is ready (and is)
//   "K answers [S]"   helper K answers, and is then ready, or in state S (held, spent)
//   "K fails"         helper K fails
//   "K is S"          helper K is now in state S (starting, ready, held, decoding, spent, failed),
//                     without a word from it
// A helper started is starting until a step says otherwise.
QStringList run(const QStringList &steps)
{
    static const QHash<QString, State> states {
        { QStringLiteral("starting"), State::Starting },
        { QStringLiteral("ready"), State::Ready },
        { QStringLiteral("held"), State::Held },
        { QStringLiteral("decoding"), State::Decoding },
        { QStringLiteral("spent"), State::Spent },
        { QStringLiteral("failed"), State::Failed },
    };
    QHash<int, State> stateOf;
    PoolPolicy policy({}, [&stateOf](int helper) { return stateOf.value(helper, State::Failed); });
    Time now(0);
    QStringList said;
    const auto note = [&](const PoolPolicy::Decisions &decisions) {
        for (const PoolPolicy::Decision &decision : decisions) {
            const QString helper = QString::number(decision.helper);
            switch (decision.kind) {
            case Kind::Start:
                stateOf.insert(decision.helper, State::Starting);
                said << QStringLiteral("start ") + helper;
                break;
            case Kind::Lend:
                said << QStringLiteral("lend ") + helper;
                break;
            case Kind::End:
                stateOf.insert(decision.helper, State::Failed);
                said << QStringLiteral("end ") + helper;
                break;
            case Kind::Prepare:
                said << QStringLiteral("prepare ") + helper;
                break;
            case Kind::AnnounceReady:
                said << QStringLiteral("ready");
                break;
            case Kind::AnnounceFailure:
                said << QStringLiteral("failure");
                break;
            }
        }
    };
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString &verb = words.at(0);
        const int number = words.value(1).toInt();
        const Time time(words.value(verb == QLatin1String("supersede") ? 2 : 1).toInt());
        if (verb == QLatin1String("at")) {
            now = time;
            note(policy.advance(now));
        } else if (verb == QLatin1String("take")) {
            note(policy.take(now));
        } else if (verb == QLatin1String("giveBack")) {
            note(policy.giveBack(number));
        } else if (verb == QLatin1String("supersede")) {
            note(policy.supersede(number, now, time));
        } else if (verb == QLatin1String("end")) {
            note(policy.end(number));
        } else if (verb == QLatin1String("loadEnded")) {
            note(policy.loadEnded(now));
        } else if (verb == QLatin1String("expectSoon")) {
            note(policy.expectSoon(now, time));
        } else if (verb == QLatin1String("stop")) {
            policy.stop();
        } else {
            const int helper = verb.toInt();
            const QString &what = words.at(1);
            if (what == QLatin1String("ready")) {
                stateOf.insert(helper, State::Ready);
                note(policy.ready(helper));
            } else if (what == QLatin1String("answers")) {
                stateOf.insert(helper, states.value(words.value(2), State::Ready));
                note(policy.answered(helper));
            } else if (what == QLatin1String("fails")) {
                stateOf.insert(helper, State::Failed);
                note(policy.failed(helper));
            } else if (what == QLatin1String("is") && states.contains(words.value(2))) {
                stateOf.insert(helper, states.value(words.value(2)));
            } else {
                qWarning("unknown step: %s", qPrintable(step));
                said << QStringLiteral("?");
            }
        }
    }
    return said;
}

QStringList list(std::initializer_list<const char *> items)
{
    QStringList strings;
    for (const char *item : items)
        strings << QString::fromLatin1(item);
    return strings;
}

} // namespace

class TestPoolPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decides_data();
    void decides();
};

void TestPoolPolicy::decides_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("decisions");
    // The first spare waits for the window's first frame; a load takes it once ready.
    QTest::newRow("firstSpare") << list({ "at 299", "at 300", "1 ready", "take" })
                                << list({ "start 1", "lend 1" });
    // No spare: the load starts its own and waits for it; the timer for the first spare is moot.
    QTest::newRow("loadWaitsForItsOwn")
        << list({ "take", "1 ready", "take", "at 300" }) << list({ "start 1", "ready", "lend 1" });
    // The one that answered is the spare again, and is readied for the next load.
    QTest::newRow("answeredServesOn")
        << list({ "take", "1 ready", "take", "1 is decoding", "1 answers", "giveBack 1",
                  "loadEnded", "at 49", "at 50", "take" })
        << list({ "start 1", "ready", "lend 1", "prepare 1", "lend 1" });
    // A burst: the newer load waits for the helper finishing the picture given up, and takes it.
    QTest::newRow("burstWaitsForFinishing")
        << list({ "at 300", "1 ready", "take", "1 is decoding", "supersede 1 5000", "loadEnded",
                  "take", "1 answers", "take" })
        << list({ "start 1", "lend 1", "ready", "lend 1" });
    // Waited long enough: another starts, and the first one ready takes the load; the finishing
    // one, back, is the spare, and a spare ready already wins over the next one given back.
    QTest::newRow("race") << list({ "at 300", "1 ready", "take", "1 is decoding",
                                    "supersede 1 5000", "loadEnded", "take", "at 549", "at 550",
                                    "2 ready", "take", "1 answers", "giveBack 2" })
                          << list({ "start 1", "lend 1", "start 2", "ready", "lend 2", "end 2" });
    // Answered with every buffer still held: no use to the load that waits.
    QTest::newRow("finishingHeld")
        << list({ "at 300", "1 ready", "take", "1 is decoding", "supersede 1 5000", "loadEnded",
                  "take", "1 answers held" })
        << list({ "start 1", "lend 1", "end 1", "start 2" });
    // A picture given up is left to finish within its time, no longer; the load that waited for
    // it alone starts its own then.
    QTest::newRow("finishingOverruns")
        << list({ "at 300", "1 ready", "take", "1 is decoding", "supersede 1 100", "loadEnded",
                  "take", "at 399", "at 400" })
        << list({ "start 1", "lend 1", "end 1", "start 2" });
    QTest::newRow("finishingFails") << list({ "at 300", "1 ready", "take", "1 is decoding",
                                              "supersede 1 5000", "loadEnded", "take", "1 fails" })
                                    << list({ "start 1", "lend 1", "end 1", "start 2" });
    // Its answer comes when nothing is near and no load waits: it goes.
    QTest::newRow("finishingUnneeded")
        << list({ "at 300", "1 ready", "take", "1 is decoding", "supersede 1 5000", "loadEnded",
                  "at 350", "2 ready", "at 3300", "1 answers" })
        << list({ "start 1", "lend 1", "start 2", "end 2", "end 1" });
    // Superseded once it had answered: simply given back.
    QTest::newRow("supersededAnswered")
        << list({ "at 300", "1 ready", "take", "supersede 1 5000", "take" })
        << list({ "start 1", "lend 1", "lend 1" });
    // A helper that failed (or timed out) is ended by the load and never lent again.
    QTest::newRow("failedNotReused")
        << list({ "take", "1 ready", "take", "1 fails", "end 1", "loadEnded", "at 50", "2 ready",
                  "take" })
        << list({ "start 1", "ready", "lend 1", "end 1", "start 2", "lend 2" });
    QTest::newRow("failedGivenBack")
        << list({ "at 300", "1 ready", "take", "1 is failed", "giveBack 1" })
        << list({ "start 1", "lend 1", "end 1" });
    QTest::newRow("decodingGivenBack")
        << list({ "at 300", "1 ready", "take", "1 is decoding", "giveBack 1" })
        << list({ "start 1", "lend 1", "end 1" });
    // A spare that dies is dropped; a load that waited for it learns why.
    QTest::newRow("spareFailsAtRest")
        << list({ "at 300", "1 fails", "take" }) << list({ "start 1", "end 1", "start 2" });
    QTest::newRow("spareFailsWaitedFor")
        << list({ "take", "1 fails" }) << list({ "start 1", "end 1", "failure" });
    // Every buffer of the spare held at the next load: another serves it.
    QTest::newRow("heldSpareGivesWay") << list({ "at 300", "1 ready", "take", "1 answers",
                                                 "giveBack 1", "loadEnded", "1 is held", "take" })
                                       << list({ "start 1", "lend 1", "end 1", "start 2" });
    // A spare still starting is waited for, not replaced.
    QTest::newRow("startingSpareWaitedFor")
        << list({ "at 300", "take", "1 ready" }) << list({ "start 1", "ready" });
    // At its cap a helper is ended when the next spare starts.
    QTest::newRow("spentRetires") << list({ "at 300", "1 ready", "take", "1 answers spent",
                                            "giveBack 1", "loadEnded", "at 349", "at 350" })
                                  << list({ "start 1", "lend 1", "end 1", "start 2" });
    // A spare only while a change is near: keepSpare after the start or a load, or after the
    // time expectSoon() names.
    QTest::newRow("spareWhileNear") << list({ "at 300", "1 ready", "at 3299", "at 3300", "at 4000",
                                              "expectSoon 0", "at 6999", "at 7000" })
                                    << list({ "start 1", "end 1", "start 2", "end 2" });
    QTest::newRow("nearAfterLoad") << list({ "at 300", "1 ready", "take", "1 answers", "giveBack 1",
                                             "loadEnded", "at 350", "at 3299", "at 3300" })
                                   << list({ "start 1", "lend 1", "prepare 1", "end 1" });
    // During a load no spare starts beside it; the time named keeps the spare after it.
    QTest::newRow("expectSoonDuringLoad")
        << list({ "at 300", "1 ready", "take", "expectSoon 10000", "1 answers", "giveBack 1",
                  "loadEnded", "at 350", "at 13299", "at 13300" })
        << list({ "start 1", "lend 1", "prepare 1", "end 1" });
    // Nothing near once the first spare's time has passed: the next load starts its own.
    QTest::newRow("nothingNear") << list({ "at 300", "at 3300", "at 5000", "take" })
                                 << list({ "start 1", "end 1", "start 2" });
    QTest::newRow("stopped") << list(
        { "at 300", "stop", "take", "expectSoon 0", "loadEnded", "at 10000" })
                             << list({ "start 1" });
}

void TestPoolPolicy::decides()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, decisions);
    // As one line, so that a failure shows both in full.
    QCOMPARE(run(steps).join(QLatin1String(", ")), decisions.join(QLatin1String(", ")));
}

QTEST_MAIN(TestPoolPolicy)
#include "tst_poolpolicy.moc"
