// SPDX-License-Identifier: MIT
#pragma once

#include "playbacksource.h"
#include "playerendpoint.h"
#include "playlist.h"

#include <QTimer>

class SocketDeviceLink;
struct DeviceStatus;

// The reference player: simulates playing a looping playlist in time, and tells the saver about
// it through the shared player endpoint. Nothing is audible.
//
// Behaviour a saver can rely on (docs/PROTOCOL.md says the same for player authors):
// - It starts playing item 1 at start(). When the last item ends, the first one starts.
// - "playing" goes out whenever an item starts while item notifications are on, and at once when
//   they are switched on (a saver that attaches late fills its display), unless stopped.
// - "time" goes out every simulated second while time notifications are on, and at once when
//   they are switched on, when an item starts and when playback stops: the elapsed time of the
//   item, still while paused, "0:00" while stopped.
// - "playlist_getitem[ N]" is answered for any N from 1: past the end the playlist wraps, and
//   the answer carries N as asked. 0 gets no answer.
// - "state[...]" goes out with every change between playing, paused and stopped while item
//   notifications are on, and when they are switched on.
// - play: starts the current item from its beginning when stopped, resumes when paused. pause:
//   pauses, or resumes when paused. stop: back to the beginning of the current item. next and
//   prev: start the following or preceding item (wrapping) from its beginning, whatever the state.
//
// Sending never waits: a message the saver can't take at once (no saver, a full queue) is
// dropped, and the next second's "time" or the next item's "playing" brings the saver up to date.
class Player : public PlaybackSource
{
    Q_OBJECT
public:
    enum class State { Playing, Paused, Stopped };

    struct Options
    {
        // Simulated seconds per real second. 0: the player has no clock of its own and time
        // passes only through tick().
        double speed = 1.0;
        bool answersEcho = true;
        // After this many messages from the saver (0: never), the receiving device's socket file
        // gets mode 0 for refusalMilliseconds, once, so that a saver running as an unprivileged
        // user meets "permission denied" on its next requests; a saver running as root is not
        // refused. The current item is announced again at once so that the saver's follow-up
        // request for the pointer is among those refused.
        int denyAfter = 0;
        int refusalMilliseconds = 5000;
        // Emit detached() once a request leaves both notifications off.
        bool exitWhenDetached = false;
    };

    // link must outlive the player; playlist must not be empty.
    Player(SocketDeviceLink *link, Playlist playlist, const Options &options,
           QObject *parent = nullptr);
    // Detaches the devices, which removes their socket files.
    ~Player() override;

    // Attaches "cdj" to receive and "cdjr" to send, starts playing item 1 and, with a speed,
    // starts the clock. On failure (another program receives on "cdj", an unusable device
    // directory) nothing stays attached and the status says why.
    DeviceStatus start();

    // One simulated second passes.
    void tick();

    State state() const { return m_state; }
    qint32 position() const override { return m_index + 1; }
    int elapsed() const { return m_elapsed; } // seconds into the current item
    bool isRefusing() const { return m_isRefusing; }

    std::optional<PlayerMessages::Item> current() const override;
    std::optional<int> elapsedSeconds() const override { return m_elapsed; }
    std::optional<PlayerMessages::Item> item(qint32 number) const override;
    bool answersEcho() const override { return m_options.answersEcho; }
    void control(PlayerMessages::Request::Kind command) override;
    PlayerMessages::PlaybackState playbackState() const override;

Q_SIGNALS:
    // The saver withdrew both notifications (only with Options::exitWhenDetached).
    void detached();

private:
    void countMessage();
    void startItem(int index);
    void setState(State state);
    void refuse();
    void endRefusal();
    QString receivingPath() const;

    SocketDeviceLink *m_link;
    Playlist m_playlist;
    Options m_options;
    PlayerEndpoint m_endpoint;
    QTimer m_clock;
    QTimer m_refusal;
    State m_state = State::Stopped;
    int m_index = 0;
    int m_elapsed = 0;
    int m_received = 0;
    bool m_isRefusing = false;
};
