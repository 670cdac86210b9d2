// SPDX-License-Identifier: MIT
#pragma once

#include "playerchoice.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

class MprisPlayer;
class QDBusServiceWatcher;

// The MPRIS players on a bus: finds them, follows them coming and going, and chooses the one to
// follow by the user's lists and the players' statuses (PlayerChoice). It knows nothing of what
// is done with the choice, so that any program can ask it whether music plays.
//
// A player counts once it has answered a first reading of its properties: one that hangs is never
// chosen and holds nothing up. The choice is made again whenever a player appears, leaves or
// changes its status.
class MprisPlayers : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        PlayerChoice::Preference preference;
        int callTimeoutMilliseconds = 2000;
    };

    // bus must stay connected while this lives. Nothing happens before start().
    MprisPlayers(const QDBusConnection &bus, const Options &options, QObject *parent = nullptr);
    ~MprisPlayers() override;

    // Starts watching the bus and lists the players already on it.
    void start();

    // The chosen player, owned by this; null when none qualifies. Valid until chosenChanged().
    MprisPlayer *chosen() const { return m_players.value(m_chosen); }
    // Its bus name; empty when there is none.
    QString chosenName() const { return m_chosen; }
    // The bus name of a player the user's lists admit that plays (or, with countsPaused, plays or
    // is paused), chosen as chosen() is; empty when there is none.
    QString activePlayer(bool countsPaused) const;
    bool hasActivePlayer() const { return !activePlayer(true).isEmpty(); }

Q_SIGNALS:
    // Another player (or none) is chosen; the previous one may be gone already.
    void chosenChanged(MprisPlayer *player);
    // A player appeared, left or changed its status: hasActivePlayer() may tell otherwise.
    void playersChanged();

private:
    void askOwner(const QString &busName);
    void addPlayer(const QString &busName, const QString &owner);
    void removePlayer(const QString &busName);
    void statusChanged(MprisPlayer *player);
    std::vector<PlayerChoice::Candidate> candidates() const;
    void choose();

    QDBusConnection m_bus;
    Options m_options;
    QDBusServiceWatcher *m_watcher = nullptr;
    QHash<QString, MprisPlayer *> m_players;
    QHash<QString, quint64> m_playingSince;
    quint64 m_starts = 0;
    QString m_chosen;
};
