// SPDX-License-Identifier: MIT
#pragma once

#include "idleoptions.h"
#include "mpdclient.h"
#include "playingwatch.h"

// Whether music plays on an MPD server, found as velorin-mpd finds it, or as another watch (the
// MPRIS players) says: satisfied when either is. The server plays with When::Playing; plays or
// is paused with When::Active; a server that can't be reached plays nothing. With When::Always
// no server is followed and the answer is always yes.
//
// The server is followed by velorin-mpd's own client (MpdClient), without covers: it waits for
// the server's events, so a quiet server costs nothing.
class MpdPlayingWatch : public PlayingWatch
{
    Q_OBJECT
public:
    // other must outlive the watch.
    MpdPlayingWatch(const MpdClient::Options &server, IdleOptions::When when, PlayingWatch *other,
                    QObject *parent = nullptr);

    // Connects to the server and follows it.
    void start();

    bool isSatisfied() const override { return m_isSatisfied; }

private:
    void update();

    IdleOptions::When m_when;
    PlayingWatch *m_other;
    MpdClient m_client;
    bool m_isPlaying = false; // on the server
    bool m_isSatisfied = false;
};
