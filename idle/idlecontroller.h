// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

class BlankingHold;
class IdleMonitor;
class PlayingWatch;

// Starts the saver when the session is idle and music plays, then waits for it to end.
//
//   Active  --idle, playing-->  Asking  --not inhibited, still idle and playing-->  Showing
//   Active  --idle-->  Idle  --playing-->  Grace  --graceMilliseconds-->  Asking
//   Showing  --saver ended-->  Spent (still idle) or Active
//
// - Idle waits for music. A player that starts while the session is already idle gets a grace
//   first: a film starting in a video player plays before the player has taken its inhibitor or
//   reset the idle time, and the saver must not come up over it in that moment.
// - Asking: the desktop is asked whether idle is inhibited. Inhibited: back to Idle and asked
//   again every inhibitRetryMilliseconds while it lasts.
// - The session's own screen saver, while it reports itself active, keeps every start away, and
//   ends a saver that shows: two savers at once fight over the screen and the player's devices.
// - Spent: a saver that ended on its own (handed over, failed) is not started again before the
//   user has come back and gone idle once more.
// - Input while Idle or Asking: back to Active; an answer that comes later is dropped.
class IdleController : public QObject
{
    Q_OBJECT
public:
    enum class State { Active, Idle, Grace, Asking, Showing, Spent };

    struct Options
    {
        // The saver, started as a process of its own whose messages go where this program's go.
        QString saverProgram;
        QStringList saverArguments;
        int inhibitRetryMilliseconds = 10000;
        int graceMilliseconds = 5000;
        // How long a saver gets to end on SIGTERM (it restores the cursor, tells its player)
        // before it is killed.
        int endMilliseconds = 3000;
    };

    // None of the objects is owned; all must outlive the controller. hold may be null.
    IdleController(IdleMonitor *monitor, PlayingWatch *playing, BlankingHold *hold,
                   const Options &options, QObject *parent = nullptr);
    ~IdleController() override;

    State state() const { return m_state; }

    // Ends a saver this controller started and waits for it: a session that ends velorin-idle
    // must not keep a full-screen window that nothing looks after.
    void endSaver();

    // Whether the session's own screen saver (the desktop's, not this one) is active now.
    void setSessionSaverActive(bool isActive);

Q_SIGNALS:
    void stateChanged(IdleController::State state);

private:
    void setState(State state);
    void idleChanged(bool isIdle);
    void evaluate();
    void answered(bool isInhibited);
    void startSaver();
    void playingChanged(bool isSatisfied);
    void saverEnded(int exitCode, QProcess::ExitStatus exitStatus);
    void updateHold();

    IdleMonitor *m_monitor;
    PlayingWatch *m_playing;
    BlankingHold *m_hold;
    Options m_options;
    State m_state = State::Active;
    // Which question an answer belongs to: one asked before the user came back is dropped.
    quint64 m_question = 0;
    QTimer m_retry;
    QTimer m_grace;
    bool m_isSessionSaverActive = false;
    QProcess m_saver;
};
