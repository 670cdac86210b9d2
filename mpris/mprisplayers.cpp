// SPDX-License-Identifier: MIT
#include "mprisplayers.h"

#include "dbuscall.h"
#include "mprisplayer.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

namespace {

// The bus daemon itself, which answers ListNames and GetNameOwner.
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");

// Besides the prefix at least one more character is needed, so the bare prefix is no player name.
bool isPlayerName(const QString &name)
{
    return name.startsWith(PlayerChoice::NamePrefix)
        && name.size() > PlayerChoice::NamePrefix.size();
}

}

// Only stores its arguments; the bus is not touched before start().
MprisPlayers::MprisPlayers(const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_options(options)
{ }

MprisPlayers::~MprisPlayers()
{
    // The players go before the signals that would re-choose among them could reach anyone.
    const auto players = std::exchange(m_players, {});
    for (MprisPlayer *player : players) {
        player->disconnect(this);
        delete player;
    }
}

void MprisPlayers::start()
{
    // The pattern with the dot left out is the one Qt 6.4 matches as a prefix; names that merely
    // begin alike (org.mpris.MediaPlayer2Foo) are sorted out by isPlayerName().
    m_watcher = new QDBusServiceWatcher(QStringLiteral("org.mpris.MediaPlayer2*"), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    // A name passing from one owner to another (both non-empty) is removed and added again, giving
    // a new MprisPlayer subscribed to the new owner.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &name, const QString &oldOwner, const QString &newOwner) {
                if (!isPlayerName(name))
                    return;
                if (!oldOwner.isEmpty())
                    removePlayer(name);
                if (!newOwner.isEmpty())
                    addPlayer(name, newOwner);
            });

    // The watcher reports only changes, so the players already on the bus are listed once.
    const QDBusMessage list = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                             QStringLiteral("ListNames"));
    DBusCall::callAsync(m_bus, list, m_options.callTimeoutMilliseconds, this,
                        [this](const QDBusMessage &reply) {
                            const QStringList names = DBusCall::firstArgument(reply).toStringList();
                            for (const QString &name : names) {
                                // Names the watcher has added meanwhile are skipped.
                                if (isPlayerName(name) && !m_players.contains(name))
                                    askOwner(name);
                            }
                        });
}

void MprisPlayers::askOwner(const QString &busName)
{
    // The owner tells two names of one process apart from two players.
    QDBusMessage owner = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                        QStringLiteral("GetNameOwner"));
    owner.setArguments({ busName });
    DBusCall::callAsync(m_bus, owner, m_options.callTimeoutMilliseconds, this,
                        [this, busName](const QDBusMessage &reply) {
                            const QVariant unique = DBusCall::firstArgument(reply);
                            // An error or a timeout gives an invalid value and no player; the name
                            // is checked again, since the watcher may have added it while this
                            // call was pending.
                            if (unique.isValid() && !m_players.contains(busName))
                                addPlayer(busName, unique.toString());
                        });
}

void MprisPlayers::addPlayer(const QString &busName, const QString &owner)
{
    // A name already present is replaced rather than kept twice.
    removePlayer(busName);
    auto *player = new MprisPlayer(m_bus, busName, owner, m_options.callTimeoutMilliseconds, this);
    m_players.insert(busName, player);
    // The player is not known yet, so this choice rarely changes; its first statusChanged, once
    // known, triggers the real one.
    connect(player, &MprisPlayer::statusChanged, this, [this, player] { statusChanged(player); });
    choose();
    Q_EMIT playersChanged();
}

void MprisPlayers::removePlayer(const QString &busName)
{
    // Taken out of the hash first, so the choice below no longer sees it; an unknown name returns
    // without any signal.
    MprisPlayer *player = m_players.take(busName);
    if (!player)
        return;
    m_playingSince.remove(busName);
    player->disconnect(this);
    choose();
    // Only after the choice: whoever followed it has let go of the player by now.
    delete player;
    Q_EMIT playersChanged();
}

void MprisPlayers::statusChanged(MprisPlayer *player)
{
    // Each start gets a larger stamp: if A starts (1) and then B (2), B has started more recently.
    // The stamp stays while paused; a player that never played passes 0.
    if (player->status() == PlayerChoice::Status::Playing)
        m_playingSince.insert(player->busName(), ++m_starts);
    choose();
    Q_EMIT playersChanged();
}

std::vector<PlayerChoice::Candidate> MprisPlayers::candidates() const
{
    std::vector<PlayerChoice::Candidate> candidates;
    for (const MprisPlayer *player : std::as_const(m_players)) {
        // A player that has not answered yet (slow, or hung) can't be told about anyway.
        if (player->isKnown())
            candidates.push_back({ player->busName(), player->owner(), player->status(),
                                   m_playingSince.value(player->busName()) });
    }
    return candidates;
}

QString MprisPlayers::activePlayer(bool countsPaused) const
{
    // Works on a copy and leaves m_chosen alone: Stopped is always dropped, Paused unless
    // countsPaused, and the rest go to the same choice as chosen().
    std::vector<PlayerChoice::Candidate> active = candidates();
    active.erase(std::remove_if(active.begin(), active.end(),
                                [countsPaused](const PlayerChoice::Candidate &candidate) {
                                    return candidate.status == PlayerChoice::Status::Stopped
                                        || (!countsPaused
                                            && candidate.status == PlayerChoice::Status::Paused);
                                }),
                 active.end());
    return PlayerChoice::choose(active, m_options.preference);
}

void MprisPlayers::choose()
{
    const QString chosen = PlayerChoice::choose(candidates(), m_options.preference);
    // Emits only when the chosen name changes; chosen() then looks the player up by the new name,
    // null when it is empty.
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    Q_EMIT chosenChanged(this->chosen());
}
