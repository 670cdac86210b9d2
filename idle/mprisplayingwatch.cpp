// SPDX-License-Identifier: MIT
#include "mprisplayingwatch.h"

#include "mprisplayers.h"

MprisPlayingWatch::MprisPlayingWatch(const QDBusConnection &bus,
                                     const PlayerChoice::Preference &preference,
                                     IdleOptions::When when, int callTimeoutMilliseconds,
                                     QObject *parent)
    : PlayingWatch(parent)
    , m_when(when)
    , m_isSatisfied(when == IdleOptions::When::Always)
{
    // Without a connected bus, m_players stays null: start() does nothing and the answer stays
    // false.
    if (when == IdleOptions::When::Always || !bus.isConnected())
        return;
    m_players = new MprisPlayers(bus, { preference, callTimeoutMilliseconds }, this);
    connect(m_players, &MprisPlayers::playersChanged, this, &MprisPlayingWatch::update);
}

MprisPlayingWatch::~MprisPlayingWatch() = default;

void MprisPlayingWatch::start()
{
    if (m_players)
        m_players->start();
}

void MprisPlayingWatch::update()
{
    // The flag is true only with When::Active, which lets a paused player count. An empty name
    // means no player qualifies.
    const bool isSatisfied
        = !m_players->activePlayer(m_when == IdleOptions::When::Active).isEmpty();
    if (isSatisfied != m_isSatisfied) {
        m_isSatisfied = isSatisfied;
        Q_EMIT satisfiedChanged(isSatisfied);
    }
}
