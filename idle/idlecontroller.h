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
//   Active  --idle-->  Idle  --playing-->  Asking  --not inhibited, still idle and playing-->
//   Showing  --saver ended-->  Spent (still idle) or Active
//
// - Idle waits for music: a player that starts while the session is already idle starts the
//   saver then.
// - Asking: the desktop is asked whether idle is inhibited. Inhibited: back to Idle and asked
//   again every inhibitRetryMilliseconds while it lasts.
// - Spent: a saver that ended on its own (handed over, failed) is not started again before the
//   user has come back and gone idle once more.
// - Input while Idle or Asking: back to Active; an answer that comes later is dropped.
class IdleController : public QObject
{
    Q_OBJECT
public:
    enum class State { Active, Idle, Asking, Showing, Spent };

    struct Options
    {
        // The saver, started as a process of its own whose messages go where this program's go.
        QString saverProgram;
        QStringList saverArguments;
        int inhibitRetryMilliseconds = 10000;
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

Q_SIGNALS:
    void stateChanged(IdleController::State state);

private:
    void setState(State state);
    void idleChanged(bool isIdle);
    void evaluate();
    void answered(bool isInhibited);
    void startSaver();
    void saverEnded();
    void updateHold();

    IdleMonitor *m_monitor;
    PlayingWatch *m_playing;
    BlankingHold *m_hold;
    Options m_options;
    State m_state = State::Active;
    // Which question an answer belongs to: one asked before the user came back is dropped.
    quint64 m_question = 0;
    QTimer m_retry;
    QProcess m_saver;
};
