// SPDX-License-Identifier: MIT
#pragma once

#include "devicelink.h"

#include <QObject>
#include <QString>
#include <QTimer>

class ProcessLauncher;
class SettingsStore;

// The saver's side of the conversation with the player, the mirror of PlayerEndpoint: it
// attaches the two devices, asks for the notifications, keeps the echo going on every watchdog
// tick, hands over to the fallback saver when the player stops answering, and withdraws and
// detaches at the end.
//
// Its life is one state:
//
//   Loading          before load(): nothing attached, nothing asked
//   WaitingForReply  an echo request is out and unanswered (after load, and after each tick
//                    that found the previous one answered)
//   Linked           the player answered the last echo request (echoSeen)
//   Gone             a tick found the last request unanswered and no fallback took over; the
//                    echo goes on, and the next answer brings the link back to Linked
//   HandingOver      the fallback saver was started and has not yet taken over: it has neither
//                    exited with status 0 nor run for the hand-over wait. The window stays
//                    meanwhile; if the fallback fails, the link is Gone and the next tick tries
//                    again
//   Unloaded         the requests are withdrawn and the devices detached, or this copy never
//                    had a link (a second copy inside a host); nothing is sent any more
//
// Which texts go out is the protocol's business (PlayerMessages); the link only says when.
class PlayerLink : public QObject
{
    Q_OBJECT
public:
    enum class State { Loading, WaitingForReply, Linked, Gone, HandingOver, Unloaded };
    Q_ENUM(State)

    // None owned; all must outlive the link. launcher may be null where no hand-over can happen.
    PlayerLink(DeviceLink *link, SettingsStore *settings, ProcessLauncher *launcher,
               QObject *parent = nullptr);

    // Attaches the devices, asks for the notifications and sends the first echo request. A
    // device call that fails changes nothing else: the watchdog keeps asking.
    //
    // embedded: the receiving device is attached first, and when another copy holds it this
    // copy is a second one: nothing else is attached or asked, the state is Unloaded, and load()
    // returns false. It may be called again then, to try once more.
    bool load(bool isEmbedded);
    // The watchdog tick. With mayHandOver, an unanswered echo starts the fallback saver when
    // the stored one is found; handedOver() says the window is to close once it has taken over.
    // A fallback that can't be started or exits with an error is named in one line on standard
    // error, and the next tick tries again.
    void tick(bool mayHandOver);
    // How long a fallback that keeps running must run to have taken over; 3 seconds unless a test
    // shortens it.
    void setHandOverWait(int milliseconds) { m_handOverWait.setInterval(milliseconds); }
    // An echo reply arrived. A player that may never have heard the notification requests (it
    // started late, or they were not delivered) is asked again now.
    void echoReplied();
    // Sends a message to the player; nothing is sent once Unloaded.
    DeviceStatus send(const QString &message);
    // Withdraws the notification requests and detaches both devices, once. A fallback still on
    // trial is let go: it runs on by itself.
    void unload();

    State state() const { return m_state; }
    bool echoSeen() const { return m_state == State::Linked; }
    // The device the saver sends on and the one it receives on, once loaded.
    const QString &sendname() const { return m_sendname; }
    const QString &recname() const { return m_recname; }

Q_SIGNALS:
    void stateChanged(PlayerLink::State state);
    // A tick found the last echo request unanswered (the state is then Gone, or HandingOver).
    // Said at every such tick, also while the state stays Gone.
    void unanswered();
    // The fallback saver has taken over: the run is over.
    void handedOver();

private:
    void setState(State state);
    // Asks the player for its item and time notifications; false when either was not delivered.
    bool sendNotifications();
    // Starts the stored fallback saver if its name matches its file; true when it runs.
    bool startFallback();
    // The fallback did not take over: the link is Gone, and it says why unless it said so
    // already for the last attempt.
    void handOverFailed(const QString &why);
    void fallbackExited(int exitCode, int signalNumber);
    void fallbackTookOver();
    // Keeps asking, so that a player started (or restarted) after the saver is found.
    void keepAsking();

    DeviceLink *m_link;
    SettingsStore *m_settings;
    ProcessLauncher *m_launcher;
    State m_state = State::Loading;
    QString m_sendname;
    QString m_recname;
    // The player may not have heard the notification requests: a tick went unanswered, or the
    // requests at load were not delivered. Its next echo answer asks again. An obligation beside
    // the state, not a state: a link can be waiting, linked or gone with it pending.
    bool m_needsNotify = false;
    QTimer m_handOverWait;
    QString m_fallbackPath;
    // The last hand-over failure said; the same failure at every tick is said once.
    QString m_lastFailure;
};
