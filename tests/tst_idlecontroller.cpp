// SPDX-License-Identifier: MIT
//
// velorin-idle's state machine without a display or a bus: a fake idle monitor whose questions
// the test answers, a fake playing watch, a fake blanking hold, and a shell as the saver that
// records its pid and sleeps until the test ends it.

#include "blankinghold.h"
#include "idlecontroller.h"
#include "idlemonitor.h"
#include "playingwatch.h"
#include "saverstarts.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <deque>
#include <optional>

namespace {

constexpr int Timeout = 5000;
constexpr int RetryMilliseconds = 20;
// Long enough for several retries: what has not happened by then does not come.
constexpr int QuietMilliseconds = 10 * RetryMilliseconds;

class FakeMonitor : public IdleMonitor
{
public:
    QString start(int) override { return {}; }
    bool isIdle() const override { return m_isIdle; }
    void askInhibited(std::function<void(bool)> answer) override
    {
        questions.push_back(std::move(answer));
    }
    QString name() const override { return QStringLiteral("fake"); }

    void setIdle(bool isIdle)
    {
        m_isIdle = isIdle;
        Q_EMIT idleChanged(isIdle);
    }
    // Answers the oldest question still open.
    void answer(bool isInhibited)
    {
        const auto answer = std::move(questions.front());
        questions.pop_front();
        answer(isInhibited);
    }

    std::deque<std::function<void(bool)>> questions;

private:
    bool m_isIdle = false;
};

class FakePlaying : public PlayingWatch
{
public:
    bool isSatisfied() const override { return m_isSatisfied; }
    void set(bool isSatisfied)
    {
        m_isSatisfied = isSatisfied;
        Q_EMIT satisfiedChanged(isSatisfied);
    }

private:
    bool m_isSatisfied = false;
};

class FakeHold : public BlankingHold
{
public:
    void hold() override { isHeld = true; }
    void release() override { isHeld = false; }
    bool isHeld = false;
};

QString stateName(IdleController::State state)
{
    switch (state) {
    case IdleController::State::Active:
        return QStringLiteral("active");
    case IdleController::State::Idle:
        return QStringLiteral("idle");
    case IdleController::State::Grace:
        return QStringLiteral("grace");
    case IdleController::State::Asking:
        return QStringLiteral("asking");
    case IdleController::State::Showing:
        return QStringLiteral("showing");
    case IdleController::State::Spent:
        return QStringLiteral("spent");
    }
    return {};
}

bool isAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class TestIdleController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QFile::remove(m_dir.filePath(QStringLiteral("starts"))); }

    // Each step is one event; the state after it is compared, then whether the blanking hold is
    // held at the end.
    //   idle, back      the session went idle, the user came back
    //   play, stop      music began (as the user's --when counts it), ended
    //   free, inhibited the desktop's answer to the oldest open question
    //   retry, grace    the retry after "inhibited" comes, the grace after music began ends
    //   quiet           nothing happens for several retry periods
    //   end             the saver ends on its own
    //   on, off         the session's own screen saver becomes active, inactive; "on" while a
    //                   saver shows waits for it to end
    void transitions_data()
    {
        QTest::addColumn<bool>("idleAtStart");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<bool>("held");
        const auto row = [](const char *tag, bool idleAtStart, const char *steps,
                            const char *states, bool held) {
            QTest::newRow(tag) << idleAtStart << QString::fromLatin1(steps).split(QLatin1Char(' '))
                               << QString::fromLatin1(states).split(QLatin1Char(' ')) << held;
        };
        row("idleThenPlaying", false, "idle play grace free", "idle grace asking showing", true);
        row("playingThenIdle", false, "play idle free", "active asking showing", true);
        row("alreadyIdle", true, "play grace free", "grace asking showing", true);
        row("notPlaying", false, "idle quiet back", "idle idle active", false);
        row("inputDuringGrace", false, "idle play back quiet", "idle grace active active", false);
        row("musicStopsDuringGrace", false, "idle play stop quiet play",
            "idle grace idle idle grace", false);
        row("inhibitedAsksAgain", false, "idle play grace inhibited retry free",
            "idle grace asking idle asking showing", true);
        row("inhibitedUntilInput", false, "idle play grace inhibited back quiet",
            "idle grace asking idle active active", false);
        row("inhibitedMusicStops", false, "idle play grace inhibited stop quiet play grace",
            "idle grace asking idle idle idle grace asking", false);
        row("inputWhileAskingDropsAnswer", false, "idle play grace back free quiet",
            "idle grace asking active active active", false);
        row("staleAnswerDropped", false, "play idle back idle free inhibited",
            "active asking active asking asking idle", false);
        row("musicStopsWhileAsking", false, "play idle stop free quiet",
            "active asking asking idle idle", false);
        row("saverEndedIsSpent", false, "play idle free end", "active asking showing spent", false);
        row("spentUntilUserComesBack", false, "play idle free end stop play back idle free",
            "active asking showing spent spent spent active asking showing", true);
        row("inputWhileShowing", false, "play idle free back end",
            "active asking showing showing active", false);
        row("musicStopsWhileShowing", false, "play idle free stop", "active asking showing showing",
            false);
        row("musicResumesWhileShowing", false, "play idle free stop play",
            "active asking showing showing showing", true);
        row("sessionSaverEndsOurs", false, "play idle free on quiet back",
            "active asking showing spent spent active", false);
        row("sessionSaverHoldsOff", false, "on play idle quiet off free",
            "active active idle idle asking showing", true);
        row("sessionSaverDuringGrace", false, "idle play on grace quiet",
            "idle grace grace idle idle", false);
        row("sessionSaverWhileAsking", false, "play idle on free quiet",
            "active asking asking idle idle", false);
    }
    void transitions()
    {
        QFETCH(bool, idleAtStart);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, states);
        QFETCH(bool, held);
        QCOMPARE(steps.size(), states.size());

        FakeMonitor monitor;
        if (idleAtStart)
            monitor.setIdle(true);
        FakePlaying playing;
        FakeHold hold;
        IdleController controller(&monitor, &playing, &hold, options());
        QSignalSpy changes(&controller, &IdleController::stateChanged);
        int starts = 0;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps.at(i);
            changes.clear();
            if (step == QLatin1String("idle") || step == QLatin1String("back")) {
                monitor.setIdle(step == QLatin1String("idle"));
            } else if (step == QLatin1String("play") || step == QLatin1String("stop")) {
                playing.set(step == QLatin1String("play"));
            } else if (step == QLatin1String("free") || step == QLatin1String("inhibited")) {
                QVERIFY(!monitor.questions.empty());
                monitor.answer(step == QLatin1String("inhibited"));
            } else if (step == QLatin1String("on") || step == QLatin1String("off")) {
                const bool isShowing = controller.state() == IdleController::State::Showing;
                if (isShowing)
                    QTRY_COMPARE_WITH_TIMEOUT(saverPids().size(), starts, Timeout);
                controller.setSessionSaverActive(step == QLatin1String("on"));
                if (isShowing)
                    QVERIFY(changes.wait(Timeout));
            } else if (step == QLatin1String("retry") || step == QLatin1String("grace")) {
                QVERIFY(changes.wait(Timeout));
            } else if (step == QLatin1String("quiet")) {
                QVERIFY(!changes.wait(QuietMilliseconds));
            } else if (step == QLatin1String("end")) {
                QTRY_COMPARE_WITH_TIMEOUT(saverPids().size(), starts, Timeout);
                ::kill(pid_t(saverPids().constLast()), SIGTERM);
                QVERIFY(changes.wait(Timeout));
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
            QVERIFY2(stateName(controller.state()) == states.at(i),
                     qPrintable(QStringLiteral("after %1 (step %2): %3, expected %4")
                                    .arg(step)
                                    .arg(i + 1)
                                    .arg(stateName(controller.state()), states.at(i))));
            if (controller.state() == IdleController::State::Showing
                && (i == 0 || states.at(i - 1) != QLatin1String("showing")))
                ++starts;
        }
        QCOMPARE(hold.isHeld, held);
        // Each start is a saver of its own, started with its arguments.
        QTRY_COMPARE_WITH_TIMEOUT(saverPids().size(), starts, Timeout);
    }

    // A saver that can't start counts as one that ended: nothing is started again before the
    // user has come back.
    void saverThatCannotStartIsSpent()
    {
        FakeMonitor monitor;
        FakePlaying playing;
        IdleController::Options withoutSaver = options();
        withoutSaver.saverProgram = m_dir.filePath(QStringLiteral("missing"));
        IdleController controller(&monitor, &playing, nullptr, withoutSaver);
        playing.set(true);
        monitor.setIdle(true);
        monitor.answer(false);
        QTRY_COMPARE_WITH_TIMEOUT(controller.state(), IdleController::State::Spent, Timeout);
        QVERIFY(monitor.questions.empty());
    }

    // A saver that crashes can't say so itself: one line says it for it. One ended by a signal
    // that asks it to end has not crashed.
    void saverCrashIsReported_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("isReported");
        QTest::newRow("segv") << int(SIGSEGV) << true;
        QTest::newRow("abort") << int(SIGABRT) << true;
        QTest::newRow("term") << int(SIGTERM) << false;
        QTest::newRow("kill") << int(SIGKILL) << false;
    }
    void saverCrashIsReported()
    {
        QFETCH(int, signal);
        QFETCH(bool, isReported);
        FakeMonitor monitor;
        FakePlaying playing;
        IdleController controller(&monitor, &playing, nullptr, options());
        playing.set(true);
        monitor.setIdle(true);
        monitor.answer(false);
        QTRY_COMPARE_WITH_TIMEOUT(saverPids().size(), 1, Timeout);
        if (isReported)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("crashed: ")));
        else
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        ::kill(pid_t(saverPids().constFirst()), signal);
        QTRY_COMPARE_WITH_TIMEOUT(controller.state(), IdleController::State::Spent, Timeout);
    }

    // Ending velorin-idle ends the saver it started, by SIGTERM, or by SIGKILL once the saver has
    // had its time to end.
    void endingEndsTheSaver_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::addColumn<bool>("byDestructor");
        QTest::newRow("endSaver") << false << false;
        QTest::newRow("destructor") << false << true;
        QTest::newRow("ignoresTerm") << true << false;
    }
    void endingEndsTheSaver()
    {
        QFETCH(bool, ignoresTerm);
        QFETCH(bool, byDestructor);
        FakeMonitor monitor;
        FakePlaying playing;
        IdleController::Options saver = options();
        if (ignoresTerm)
            saver.saverArguments[1].prepend(QStringLiteral("trap '' TERM; "));
        std::optional<IdleController> controller;
        controller.emplace(&monitor, &playing, nullptr, saver);
        playing.set(true);
        monitor.setIdle(true);
        monitor.answer(false);
        QCOMPARE(controller->state(), IdleController::State::Showing);
        QTRY_COMPARE_WITH_TIMEOUT(saverPids().size(), 1, Timeout);
        const qint64 pid = saverPids().constFirst();
        if (byDestructor)
            controller.reset();
        else
            controller->endSaver();
        // Waited for, and so reaped: the pid is free.
        QVERIFY(!isAlive(pid));
    }

private:
    IdleController::Options options() const
    {
        IdleController::Options options;
        options.saverProgram = QStringLiteral("/bin/sh");
        // The pid is the saver's own: exec keeps it.
        options.saverArguments
            = { QStringLiteral("-c"), QStringLiteral("echo $$ >> \"$0\"; exec sleep 600"),
                m_dir.filePath(QStringLiteral("starts")) };
        options.inhibitRetryMilliseconds = RetryMilliseconds;
        options.graceMilliseconds = RetryMilliseconds;
        options.endMilliseconds = 200;
        return options;
    }

    // The pids of the savers started by the current test, in order.
    QList<qint64> saverPids() const
    {
        return saverStarts(m_dir.filePath(QStringLiteral("starts")));
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestIdleController)
#include "tst_idlecontroller.moc"
