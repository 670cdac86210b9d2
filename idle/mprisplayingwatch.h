// SPDX-License-Identifier: MIT
#pragma once

#include "idleoptions.h"
#include "playerchoice.h"
#include "playingwatch.h"

#include <QDBusConnection>

class MprisPlayers;

// Whether music plays on the session bus: the MPRIS players that the user's lists let count, and
// whether one of them plays (or, with When::Active, is paused). With When::Always no bus is
// watched at all and the answer is always yes.
//
// The only place velorin-idle learns about players: finding, following and choosing them is
// velorin-mpris's own player manager (MprisPlayers), reused here.
class MprisPlayingWatch : public PlayingWatch
{
    Q_OBJECT
public:
    MprisPlayingWatch(const QDBusConnection &bus, const PlayerChoice::Preference &preference,
                      IdleOptions::When when, int callTimeoutMilliseconds,
                      QObject *parent = nullptr);
    ~MprisPlayingWatch() override;

    // Lists the players on the bus and follows them as they come and go.
    void start();

    bool isSatisfied() const override { return m_isSatisfied; }

private:
    void update();

    IdleOptions::When m_when;
    MprisPlayers *m_players = nullptr; // none with When::Always or without a bus
    bool m_isSatisfied = false;
};
