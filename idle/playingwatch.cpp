// SPDX-License-Identifier: MIT
#include "playingwatch.h"

#include "mprisplayers.h"

PlayingWatch::PlayingWatch(const QDBusConnection &bus, const PlayerChoice::Preference &preference,
                           IdleOptions::When when, int callTimeoutMilliseconds, QObject *parent)
    : QObject(parent)
    , m_when(when)
    , m_isSatisfied(when == IdleOptions::When::Always)
{
    // With When::Always or without a bus, m_players stays null. start() then does nothing and
    // update() is never connected.
    if (when == IdleOptions::When::Always || !bus.isConnected())
        return;
    m_players = new MprisPlayers(bus, { preference, callTimeoutMilliseconds }, this);
    connect(m_players, &MprisPlayers::playersChanged, this, &PlayingWatch::update);
}

PlayingWatch::~PlayingWatch() = default;

void PlayingWatch::start()
{
    if (m_players)
        m_players->start();
}

void PlayingWatch::update()
{
    // The chosen player's name is kept in m_player. An empty name means none qualifies, which
    // leaves the watch unsatisfied. The flag is true only with When::Active.
    m_player = m_players->activePlayer(m_when == IdleOptions::When::Active);
    const bool isSatisfied = !m_player.isEmpty();
    if (isSatisfied != m_isSatisfied) {
        m_isSatisfied = isSatisfied;
        Q_EMIT satisfiedChanged(isSatisfied);
    }
}
