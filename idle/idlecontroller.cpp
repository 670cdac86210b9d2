// SPDX-License-Identifier: MIT
#include "idlecontroller.h"

#include "blankinghold.h"
#include "idlelog.h"
#include "idlemonitor.h"
#include "playingwatch.h"

#include <csignal>
#include <cstring>

namespace {

// Gives the name written by the debug line in setState(); "?" is returned only for a value outside
// the six enumerators.
const char *stateName(IdleController::State state)
{
    switch (state) {
    case IdleController::State::Active:
        return "active";
    case IdleController::State::Idle:
        return "idle";
    case IdleController::State::Grace:
        return "grace";
    case IdleController::State::Asking:
        return "asking";
    case IdleController::State::Showing:
        return "showing";
    case IdleController::State::Spent:
        return "spent";
    }
    return "?";
}

} // namespace

IdleController::IdleController(IdleMonitor *monitor, PlayingWatch *playing, BlankingHold *hold,
                               const Options &options, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_playing(playing)
    , m_hold(hold)
    , m_options(options)
{
    // The retry is started only by answered() on an inhibited reply and stopped by setState() on
    // leaving Idle, so it re-asks only while the controller still waits in Idle.
    m_retry.setSingleShot(true);
    m_retry.setInterval(m_options.inhibitRetryMilliseconds);
    connect(&m_retry, &QTimer::timeout, this, &IdleController::evaluate);
    m_grace.setSingleShot(true);
    m_grace.setInterval(m_options.graceMilliseconds);
    // The state must become Idle before evaluate(), which asks only from Idle; a grace that ends
    // while music still plays thus goes straight to Asking.
    connect(&m_grace, &QTimer::timeout, this, [this] {
        setState(State::Idle);
        evaluate();
    });
    connect(m_monitor, &IdleMonitor::idleChanged, this, &IdleController::idleChanged);
    connect(m_playing, &PlayingWatch::satisfiedChanged, this, &IdleController::playingChanged);
    // The saver's own messages go where velorin-idle's go: the journal under systemd.
    m_saver.setProcessChannelMode(QProcess::ForwardedChannels);
    connect(&m_saver, &QProcess::finished, this, &IdleController::saverEnded);
    // Only a failed start is handled here: the saver then never emits finished, so saverEnded() is
    // called by hand to leave Showing. Exit code 0 with NormalExit keeps its crash warning quiet.
    connect(&m_saver, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qCWarning(lcIdle, "cannot start the saver %s: %s", qPrintable(m_options.saverProgram),
                      qPrintable(m_saver.errorString()));
            saverEnded(0, QProcess::NormalExit);
        }
    });
    // The monitor may already be idle, and its idleChanged(true) may have been emitted before this
    // connection existed; replaying it keeps the controller from waiting for the next change.
    if (m_monitor->isIdle())
        idleChanged(true);
}

IdleController::~IdleController()
{
    // Nothing the saver does at its end concerns a controller that is going.
    m_saver.disconnect(this);
    // Blocks for up to endMilliseconds, plus a second after a kill; see endSaver().
    endSaver();
}

void IdleController::setState(State state)
{
    // Returning on an unchanged state means no timer is stopped and stateChanged is not emitted
    // twice; callers that need the hold rechecked anyway call updateHold() themselves.
    if (state == m_state)
        return;
    m_state = state;
    qCDebug(lcIdle, "state: %s", stateName(state));
    // Leaving a state cancels its timer, so a retry or grace that was pending can't move the
    // controller on after input or a saver start.
    if (state != State::Idle)
        m_retry.stop();
    if (state != State::Grace)
        m_grace.stop();
    updateHold();
    Q_EMIT stateChanged(state);
}

void IdleController::idleChanged(bool isIdle)
{
    switch (m_state) {
    case State::Active:
        if (isIdle) {
            setState(State::Idle);
            evaluate();
        }
        break;
    case State::Idle:
    case State::Grace:
    case State::Asking:
    case State::Spent:
        if (!isIdle) {
            // Bumping the question number drops an answer in flight: asked as question 3, the user
            // comes back, m_question becomes 4, and the callback's 3 no longer matches.
            ++m_question;
            setState(State::Active);
        }
        break;
    case State::Showing:
        // The saver ends on the same input; what follows is decided when it has.
        break;
    }
}

void IdleController::playingChanged(bool isSatisfied)
{
    // Grace starts only when music starts while already Idle; a session that goes idle with music
    // already playing goes straight to Asking through evaluate(). Music that stops during Grace
    // returns to Idle, and setState() stops the grace timer.
    if (m_state == State::Idle && isSatisfied) {
        setState(State::Grace);
        m_grace.start();
    } else if (m_state == State::Grace && !isSatisfied) {
        setState(State::Idle);
    }
    // Called even without a state change: while Showing, the hold follows the music alone.
    updateHold();
}

void IdleController::setSessionSaverActive(bool isActive)
{
    if (isActive == m_isSessionSaverActive)
        return;
    m_isSessionSaverActive = isActive;
    qCDebug(lcIdle, "the session's screen saver is %s", isActive ? "active" : "inactive");
    if (!isActive) {
        // A session saver that turns off lets a start that it kept away go ahead, if the
        // controller still waits in Idle with music playing.
        evaluate();
        return;
    }
    // Ended without waiting: saverEnded() follows as for any other end. One that ignores SIGTERM
    // is killed once it has had its time.
    if (m_saver.state() != QProcess::NotRunning) {
        m_saver.terminate();
        // The pid is captured so that the delayed kill touches only this saver: if it ended and
        // another one was started meanwhile, the pid differs and nothing is killed.
        const qint64 pid = m_saver.processId();
        QTimer::singleShot(m_options.endMilliseconds, this, [this, pid] {
            if (m_saver.processId() == pid && m_saver.state() != QProcess::NotRunning)
                m_saver.kill();
        });
    }
}

void IdleController::evaluate()
{
    // Grace is not accepted here: it reaches Idle through its own timer first.
    if (m_state != State::Idle || !m_playing->isSatisfied() || m_isSessionSaverActive)
        return;
    setState(State::Asking);
    const quint64 question = ++m_question;
    m_monitor->askInhibited([this, question](bool isInhibited) {
        if (question == m_question)
            answered(isInhibited);
    });
}

void IdleController::answered(bool isInhibited)
{
    // An answer that arrives after the state left Asking (for example after a saver start or a
    // state reset) is ignored.
    if (m_state != State::Asking)
        return;
    setState(State::Idle);
    if (isInhibited) {
        m_retry.start();
        return;
    }
    // Music may have stopped, or the session saver come on, while the question was out; then the
    // controller stays in Idle, and music returning later goes through Grace.
    if (m_monitor->isIdle() && m_playing->isSatisfied() && !m_isSessionSaverActive)
        startSaver();
}

void IdleController::startSaver()
{
    // Showing is set before start(), since saverEnded() accepts an end only in Showing, whenever
    // the end or a start failure is reported.
    setState(State::Showing);
    m_saver.start(m_options.saverProgram, m_options.saverArguments);
}

void IdleController::saverEnded(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_state != State::Showing)
        return;
    // A signal that asks a program to end is no crash; any other is one, which the saver, being
    // dead, can't report itself. The exit code of a crashed process is its signal.
    if (exitStatus == QProcess::CrashExit && exitCode != SIGTERM && exitCode != SIGKILL
        && exitCode != SIGINT && exitCode != SIGHUP)
        qCWarning(lcIdle, "the saver %s crashed: %s", qPrintable(m_options.saverProgram),
                  strsignal(exitCode));
    // Idle input is ignored while Showing, so the monitor is asked now: a saver ended by input
    // gives Active, one that ended while the user stayed away gives Spent until input comes.
    setState(m_monitor->isIdle() ? State::Spent : State::Active);
}

void IdleController::updateHold()
{
    if (!m_hold)
        return;
    // The desktop is kept from blanking only while a saver shows and music plays; every other
    // state releases it.
    if (m_state == State::Showing && m_playing->isSatisfied())
        m_hold->hold();
    else
        m_hold->release();
}

void IdleController::endSaver()
{
    if (m_saver.state() == QProcess::NotRunning)
        return;
    m_saver.terminate();
    // Blocks the caller (the destructor, or the termination handler) for at most endMilliseconds,
    // then kills and waits up to one more second.
    if (!m_saver.waitForFinished(m_options.endMilliseconds)) {
        m_saver.kill();
        m_saver.waitForFinished(1000);
    }
}
