// SPDX-License-Identifier: MIT
#include "playingwatch.h"

#include "mprisplayer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

using PlayerChoice::Status;

namespace {

bool isPlayerName(const QString &name)
{
    return name.startsWith(PlayerChoice::NamePrefix)
        && name.size() > PlayerChoice::NamePrefix.size();
}

QDBusMessage busCall(const QString &method, const QString &argument = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    if (!argument.isEmpty())
        call << argument;
    return call;
}

} // namespace

PlayingWatch::PlayingWatch(const QDBusConnection &bus, const PlayerChoice::Preference &preference,
                           IdleOptions::When when, int callTimeoutMilliseconds, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_preference(preference)
    , m_when(when)
    , m_callTimeout(callTimeoutMilliseconds)
    , m_isSatisfied(when == IdleOptions::When::Always)
{ }

PlayingWatch::~PlayingWatch() = default;

void PlayingWatch::start()
{
    if (m_when == IdleOptions::When::Always || !m_bus.isConnected())
        return;
    // The pattern with the dot left out is the one Qt 6.4 matches as a prefix; names that merely
    // begin alike are sorted out by isPlayerName().
    m_watcher = new QDBusServiceWatcher(QStringLiteral("org.mpris.MediaPlayer2*"), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &name, const QString &oldOwner, const QString &newOwner) {
                if (!isPlayerName(name))
                    return;
                if (!oldOwner.isEmpty())
                    removePlayer(name);
                if (!newOwner.isEmpty())
                    addPlayer(name, newOwner);
            });

    auto *list = new QDBusPendingCallWatcher(
        m_bus.asyncCall(busCall(QStringLiteral("ListNames")), m_callTimeout), this);
    connect(list, &QDBusPendingCallWatcher::finished, this, [this, list] {
        list->deleteLater();
        const QDBusMessage reply = list->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        for (const QString &name : reply.arguments().constFirst().toStringList()) {
            if (!isPlayerName(name) || m_players.contains(name))
                continue;
            auto *owner = new QDBusPendingCallWatcher(
                m_bus.asyncCall(busCall(QStringLiteral("GetNameOwner"), name), m_callTimeout),
                this);
            connect(owner, &QDBusPendingCallWatcher::finished, this, [this, owner, name] {
                owner->deleteLater();
                const QDBusMessage answer = owner->reply();
                if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
                    && !m_players.contains(name))
                    addPlayer(name, answer.arguments().constFirst().toString());
            });
        }
    });
}

void PlayingWatch::addPlayer(const QString &busName, const QString &owner)
{
    // A player the user's lists leave out is never followed at all.
    const PlayerChoice::Candidate candidate { busName, owner, Status::Playing, 1 };
    if (PlayerChoice::choose({ candidate }, m_preference).isEmpty())
        return;
    removePlayer(busName);
    auto *player = new MprisPlayer(m_bus, busName, owner, m_callTimeout, this);
    m_players.insert(busName, player);
    connect(player, &MprisPlayer::statusChanged, this, &PlayingWatch::update);
}

void PlayingWatch::removePlayer(const QString &busName)
{
    if (MprisPlayer *player = m_players.take(busName)) {
        player->deleteLater();
        update();
    }
}

void PlayingWatch::update()
{
    QString satisfying;
    for (auto it = m_players.cbegin(); it != m_players.cend() && satisfying.isEmpty(); ++it) {
        const MprisPlayer *player = it.value();
        if (!player->isKnown())
            continue;
        const Status status = player->status();
        if (status == Status::Playing
            || (status == Status::Paused && m_when == IdleOptions::When::Active))
            satisfying = player->busName();
    }
    m_player = satisfying;
    const bool isSatisfied = !satisfying.isEmpty();
    if (isSatisfied != m_isSatisfied) {
        m_isSatisfied = isSatisfied;
        Q_EMIT satisfiedChanged(isSatisfied);
    }
}
