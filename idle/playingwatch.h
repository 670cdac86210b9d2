// SPDX-License-Identifier: MIT
#pragma once

#include "idleoptions.h"
#include "playerchoice.h"

#include <QDBusConnection>
#include <QObject>

class MprisPlayers;

// Whether music plays, as velorin-idle needs to know it: the MPRIS players on the session bus
// that the user's lists let count, and whether one of them plays (or, with When::Active, is
// paused). With When::Always no bus is watched at all and the answer is always yes.
//
// The only place velorin-idle learns about players: finding, following and choosing them is
// velorin-mpris's own player manager (MprisPlayers), reused here.
class PlayingWatch : public QObject
{
    Q_OBJECT
public:
    PlayingWatch(const QDBusConnection &bus, const PlayerChoice::Preference &preference,
                 IdleOptions::When when, int callTimeoutMilliseconds, QObject *parent = nullptr);
    ~PlayingWatch() override;

    // Lists the players on the bus and follows them as they come and go.
    void start();

    bool isSatisfied() const { return m_isSatisfied; }
    // The player that satisfies it, for messages; empty when none does (or none is needed).
    QString player() const { return m_player; }

Q_SIGNALS:
    void satisfiedChanged(bool isSatisfied);

private:
    void update();

    IdleOptions::When m_when;
    MprisPlayers *m_players = nullptr; // none with When::Always or without a bus
    bool m_isSatisfied = false;
    QString m_player;
};
