// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"

#include <QObject>

class DeviceLink;
class PlaybackSource;
struct DeviceStatus;

// The player's side of the conversation with the saver, over a device link: receives the saver's
// requests on "cdj", answers and notifies on "cdjr". What it tells comes from a PlaybackSource;
// commands go to it.
//
// - "playing" goes out when the source starts an item while item notifications are on, and at
//   once when they are switched on, if the source has a current item.
// - "time" goes out whenever the source says so while time notifications are on, at once when
//   they are switched on, and after every announced item (the saver clears its elapsed time
//   when an item is announced).
// - "playlist_getpointer" is always answered; "playlist_getitem[ N]" only where the source has
//   item N, with N as asked.
// - "echo[cdjon]" is answered while the source says so.
// - "state[...]" (playing, paused or stopped) goes out while item notifications are on: at once
//   when they are switched on (after the item) and whenever the source's playback state
//   changes; none after they are switched off.
//
// Sending never waits: a message the saver can't take at once (no saver, a full queue) is
// dropped; the next second's "time" or the next item's "playing" brings the saver up to date.
class PlayerEndpoint : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // A saver that started before this program never asks for notifications again: at its
        // first answered echo, when no notification request was ever seen, both are switched on
        // and the current item goes out at once.
        bool adoptsSaverOnEcho = false;
    };

    // link and source must outlive the endpoint.
    PlayerEndpoint(DeviceLink *link, PlaybackSource *source, const Options &options,
                   QObject *parent = nullptr);
    // Detaches the devices, which removes their socket files.
    ~PlayerEndpoint() override;

    // Attaches "cdj" to receive and "cdjr" to send. On failure (another program receives on
    // "cdj", an unusable device directory) nothing stays attached and the status says why.
    DeviceStatus start();
    // Detaches both devices; nothing is received after it. Also done by the destructor.
    void stop();

    bool notifiesItem() const { return m_notifiesItem; }
    bool notifiesTime() const { return m_notifiesTime; }

    // Sends "playing" for the source's current item, if item notifications are on and there is
    // one.
    void announce();

Q_SIGNALS:
    // After each message that arrived on "cdj" was handled, request or not.
    void messageHandled();
    // A request left both notifications off: the saver went away.
    void withdrawn();

private:
    void handleEvent(const QString &device, const QString &message);
    void handleRequest(const PlayerMessages::Request &request);
    void sendTime();
    void sendState();
    void send(const QString &message);

    DeviceLink *m_link;
    PlaybackSource *m_source;
    Options m_options;
    bool m_isAttached = false;
    bool m_notifiesItem = false;
    bool m_notifiesTime = false;
    bool m_hasSeenNotification = false;
};
