// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"

#include <QObject>

#include <optional>

// What a player program plays, as the player endpoint asks for it. One implementation per
// player program: the reference player simulates a playlist, the MPRIS bridge follows a music
// player on the session bus.
//
// Every query answers at once from what the source already knows: the endpoint answers the
// saver's requests while it handles them, and a source that must ask someone else (a D-Bus peer)
// keeps the last answer it had.
class PlaybackSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The item now playing or paused; nothing while stopped or when nothing is there to play.
    virtual std::optional<PlayerMessages::Item> current() const = 0;
    // Whole seconds into the current item (0 while stopped); nothing when there is no time to
    // tell (no player at all).
    virtual std::optional<int> elapsedSeconds() const = 0;
    // The current item's 1-based position in the playlist; 0 when there is no playlist to tell
    // about, which leaves the saver's "Next:" line empty.
    virtual qint32 position() const = 0;
    // Playlist item number (1 or more, as the saver asked); nothing when there is none to tell.
    virtual std::optional<PlayerMessages::Item> item(qint32 number) const = 0;
    // Whether the saver's echo request is answered now. Unanswered, the saver hands over to its
    // fallback.
    virtual bool answersEcho() const = 0;
    // One of the five playlist commands (Play, Stop, Previous, Next, Pause).
    virtual void control(PlayerMessages::Request::Kind command) = 0;
    // Whether the current item plays, is paused or playback is stopped. A source that can't
    // tell says playing, which keeps the saver's display as it was before sources could say.
    virtual PlayerMessages::PlaybackState playbackState() const
    {
        return PlayerMessages::PlaybackState::Playing;
    }

Q_SIGNALS:
    // A new item started (or the current one changed what the saver shows): the endpoint
    // announces it and its time.
    void itemStarted();
    // The elapsed time should go out now: a second passed, a seek, a stop.
    void timeChanged();
    // playbackState() changed.
    void playbackStateChanged();
};
