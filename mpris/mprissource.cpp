// SPDX-License-Identifier: MIT
#include "mprissource.h"

#include "coverstore.h"
#include "mprisplayer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

using PlayerChoice::Status;
using PlayerMessages::Request;

namespace {

// Players whose methods don't do what their names say, by bus name.
enum class Quirk {
    // Stop empties the playlist, after which Play has nothing to play: stop is pause and a seek
    // back to the start of the item.
    StopIsPauseAndRewind,
};

struct QuirkEntry
{
    const char *name; // as --player spells it
    Quirk quirk;
};

constexpr QuirkEntry Quirks[] = {
    { "mpv", Quirk::StopIsPauseAndRewind },
};

bool hasQuirk(const QString &busName, Quirk quirk)
{
    for (const QuirkEntry &entry : Quirks) {
        if (entry.quirk == quirk && PlayerChoice::matches(busName, QLatin1String(entry.name)))
            return true;
    }
    return false;
}

bool isPlayerName(const QString &name)
{
    return name.startsWith(PlayerChoice::NamePrefix)
        && name.size() > PlayerChoice::NamePrefix.size();
}

}

MprisSource::MprisSource(const QDBusConnection &bus, CoverStore *covers, const Options &options,
                         QObject *parent)
    : PlaybackSource(parent)
    , m_bus(bus)
    , m_covers(covers)
    , m_options(options)
{
    m_monotonic.start();
    m_settle.setSingleShot(true);
    // Settling adds to every track change's delay; a coarse timer would add up to 5% more.
    m_settle.setTimerType(Qt::PreciseTimer);
    m_settle.setInterval(m_options.settleMilliseconds);
    connect(&m_settle, &QTimer::timeout, this, &MprisSource::settle);
    m_stopGrace.setSingleShot(true);
    m_stopGrace.setInterval(m_options.stopGraceMilliseconds);
    connect(&m_stopGrace, &QTimer::timeout, this, [this] {
        if (const MprisPlayer *player = chosenPlayer();
            player && player->status() == Status::Stopped)
            applyStatus(Status::Stopped);
    });
    m_seconds.setInterval(1000);
    connect(&m_seconds, &QTimer::timeout, this, &PlaybackSource::timeChanged);
    m_positionReads.setInterval(m_options.positionReadMilliseconds);
    connect(&m_positionReads, &QTimer::timeout, this, [this] {
        if (MprisPlayer *player = chosenPlayer())
            player->readPosition();
    });
    connect(m_covers, &CoverStore::fetched, this, &MprisSource::coverFetched);
}

MprisSource::~MprisSource() = default;

qint64 MprisSource::now() const
{
    return m_options.clock ? m_options.clock() : m_monotonic.elapsed();
}

void MprisSource::start()
{
    // The pattern with the dot left out is the one Qt 6.4 matches as a prefix; names that merely
    // begin alike (org.mpris.MediaPlayer2Foo) are sorted out by isPlayerName().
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

    QDBusMessage list = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(list, m_options.callTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        for (const QString &name : reply.arguments().constFirst().toStringList()) {
            if (!isPlayerName(name) || m_players.contains(name))
                continue;
            // The owner tells two names of one process apart from two players.
            QDBusMessage owner = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
            owner.setArguments({ name });
            auto *ownerWatcher = new QDBusPendingCallWatcher(
                m_bus.asyncCall(owner, m_options.callTimeoutMilliseconds), this);
            connect(ownerWatcher, &QDBusPendingCallWatcher::finished, this,
                    [this, ownerWatcher, name] {
                        ownerWatcher->deleteLater();
                        const QDBusMessage answer = ownerWatcher->reply();
                        if (answer.type() == QDBusMessage::ReplyMessage
                            && !answer.arguments().isEmpty() && !m_players.contains(name))
                            addPlayer(name, answer.arguments().constFirst().toString());
                    });
        }
    });
}

void MprisSource::addPlayer(const QString &busName, const QString &owner)
{
    removePlayer(busName);
    auto *player = new MprisPlayer(m_bus, busName, owner, m_options.callTimeoutMilliseconds, this);
    m_players.insert(busName, player);
    connect(player, &MprisPlayer::statusChanged, this, [this, player] { statusChanged(player); });
    connect(player, &MprisPlayer::trackChanged, this, [this, player] {
        if (player->busName() == m_chosen)
            trackChanged();
    });
    connect(player, &MprisPlayer::rateChanged, this, [this, player] {
        if (player->busName() == m_chosen)
            m_clock.setRate(player->rate(), now());
    });
    connect(player, &MprisPlayer::positionRead, this, [this, player](qint64 position, bool isSeek) {
        positionRead(player, position, isSeek);
    });
    choose();
}

void MprisSource::removePlayer(const QString &busName)
{
    MprisPlayer *player = m_players.take(busName);
    if (!player)
        return;
    m_playingSince.remove(busName);
    delete player;
    choose();
}

MprisPlayer *MprisSource::chosenPlayer() const
{
    return m_players.value(m_chosen);
}

void MprisSource::choose()
{
    std::vector<PlayerChoice::Candidate> candidates;
    for (const MprisPlayer *player : std::as_const(m_players)) {
        // A player that has not answered yet (slow, or hung) can't be told about anyway.
        if (!player->isKnown())
            continue;
        candidates.push_back({ player->busName(), player->owner(), player->status(),
                               m_playingSince.value(player->busName()) });
    }
    const QString chosen = PlayerChoice::choose(candidates, m_options.preference);
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    m_item.reset();
    m_itemArtUrl.clear();
    m_trackKey.clear();
    m_isTimeDue = false;
    m_stopGrace.stop();
    m_clock = PositionClock();
    m_chosenStatus = Status::Stopped;
    if (MprisPlayer *player = chosenPlayer()) {
        m_chosenStatus = player->status();
        m_clock.setRate(player->rate(), now());
        m_clock.setRunning(player->status() == Status::Playing, now());
        m_clock.setLength(player->track().lengthMicroseconds);
        player->readPosition();
        trackChanged();
    } else {
        m_settle.stop();
    }
    updateTicking();
    Q_EMIT chosenChanged(m_chosen);
}

void MprisSource::statusChanged(MprisPlayer *player)
{
    if (player->status() == Status::Playing)
        m_playingSince.insert(player->busName(), ++m_starts);
    const QString before = m_chosen;
    choose();
    if (m_chosen != before || player->busName() != m_chosen)
        return;
    // Players pass through Stopped between two tracks (mpv does): only a stop that lasts counts.
    // Until then the saver keeps its item and its echo answers.
    if (player->status() == Status::Stopped && m_chosenStatus != Status::Stopped) {
        m_stopGrace.start();
        return;
    }
    m_stopGrace.stop();
    applyStatus(player->status());
}

void MprisSource::applyStatus(Status status)
{
    MprisPlayer *player = chosenPlayer();
    if (!player)
        return;
    m_clock.setRunning(status == Status::Playing, now());
    const bool isStarting = m_chosenStatus == Status::Stopped && status != Status::Stopped;
    m_chosenStatus = status;
    if (status == Status::Stopped) {
        m_clock.setReading(0, now());
    } else {
        // The time goes out with the fresh reading rather than the interpolated guess.
        m_isTimeDue = true;
        player->readPosition();
    }
    updateTicking();
    if (isStarting && !m_settle.isActive()) {
        if (m_item)
            Q_EMIT itemStarted();
        else
            trackChanged();
    }
    if (status == Status::Stopped)
        Q_EMIT timeChanged();
}

void MprisSource::positionRead(MprisPlayer *player, qint64 position, bool isSeek)
{
    if (player->busName() != m_chosen)
        return;
    if (m_chosenStatus == Status::Stopped)
        position = 0;
    m_clock.setReading(position, now());
    if (isSeek || m_isTimeDue) {
        m_isTimeDue = false;
        Q_EMIT timeChanged();
    }
}

void MprisSource::updateTicking()
{
    if (chosenPlayer() && m_chosenStatus == Status::Playing) {
        if (!m_seconds.isActive()) {
            m_seconds.start();
            m_positionReads.start();
        }
    } else {
        m_seconds.stop();
        m_positionReads.stop();
    }
}

void MprisSource::trackChanged()
{
    if (MprisPlayer *player = chosenPlayer()) {
        const Track &track = player->track();
        m_clock.setLength(track.lengthMicroseconds);
        // Another track starts from wherever the player says; until then from its start. More
        // data for the same track (a cover, a corrected tag) leaves the time alone.
        const QString key = track.id + QLatin1Char('\n') + track.url;
        if (key != m_trackKey) {
            m_trackKey = key;
            m_clock.setReading(0, now());
            player->readPosition();
        }
    }
    m_settle.start();
}

void MprisSource::settle()
{
    const MprisPlayer *player = chosenPlayer();
    if (!player)
        return;
    const Track &track = player->track();
    const QString picture = m_covers->cover(track.artUrl);
    const PlayerMessages::Item item = TrackData::toItem(track, picture);
    // A change the saver can't see (a rating, a play count) is not worth clearing its "Next:"
    // line for.
    const bool isSame = m_item && m_itemArtUrl == track.artUrl && m_item->title == item.title
        && m_item->album == item.album && m_item->artist == item.artist
        && m_item->totalTime == item.totalTime && m_item->picturePath == item.picturePath;
    m_itemArtUrl = track.artUrl;
    m_item = item;
    if (!isSame && m_chosenStatus != Status::Stopped)
        Q_EMIT itemStarted();
}

void MprisSource::coverFetched(const QString &url, const QString &path)
{
    if (!m_item || url != m_itemArtUrl || path.isEmpty() || m_item->picturePath == path)
        return;
    m_item->picturePath = path;
    if (chosenPlayer() && m_chosenStatus != Status::Stopped)
        Q_EMIT itemStarted();
}

std::optional<PlayerMessages::Item> MprisSource::current() const
{
    if (!chosenPlayer() || m_chosenStatus == Status::Stopped)
        return std::nullopt;
    return m_item;
}

std::optional<int> MprisSource::elapsedSeconds() const
{
    const MprisPlayer *player = chosenPlayer();
    if (!player)
        return std::nullopt;
    if (m_chosenStatus == Status::Stopped)
        return 0;
    return int(
        std::min<qint64>(m_clock.position(now()) / 1000000, std::numeric_limits<int>::max()));
}

qint32 MprisSource::position() const
{
    const MprisPlayer *player = chosenPlayer();
    if (!player)
        return 0;
    const qsizetype at = player->trackIds().indexOf(player->track().id);
    return at < 0 ? 0 : qint32(at + 1);
}

std::optional<PlayerMessages::Item> MprisSource::item(qint32 number) const
{
    const MprisPlayer *player = chosenPlayer();
    if (!player || player->trackIds().isEmpty())
        return std::nullopt;
    const QStringList &ids = player->trackIds();
    qsizetype index = qsizetype(number) - 1;
    if (index >= ids.size()) {
        if (player->loopStatus() != QLatin1String("Playlist"))
            return std::nullopt;
        index %= ids.size();
    }
    return TrackData::toItem(player->listedTrack(ids.at(index)), QString());
}

bool MprisSource::answersEcho() const
{
    switch (m_options.echo) {
    case EchoPolicy::Always:
        return true;
    case EchoPolicy::Present:
        return chosenPlayer() != nullptr;
    case EchoPolicy::Playing:
        break;
    }
    return chosenPlayer() && m_chosenStatus != Status::Stopped;
}

void MprisSource::control(Request::Kind command)
{
    MprisPlayer *player = chosenPlayer();
    if (!player)
        return;
    switch (command) {
    case Request::Kind::Play:
        if (player->can("CanPlay"))
            player->call(QStringLiteral("Play"));
        break;
    case Request::Kind::Pause:
        // The player toggles by its own state, which may be ahead of what the bridge last heard
        // (a key pressed twice quickly). Stopped stays stopped, as with the reference player.
        if (m_chosenStatus != Status::Stopped && player->can("CanPause"))
            player->call(QStringLiteral("PlayPause"));
        break;
    case Request::Kind::Next:
        if (player->can("CanGoNext"))
            player->call(QStringLiteral("Next"));
        break;
    case Request::Kind::Previous:
        if (player->can("CanGoPrevious"))
            player->call(QStringLiteral("Previous"));
        break;
    case Request::Kind::Stop:
        if (!player->can("CanControl"))
            break;
        if (hasQuirk(player->busName(), Quirk::StopIsPauseAndRewind)) {
            if (m_chosenStatus == Status::Playing && player->can("CanPause"))
                player->call(QStringLiteral("Pause"));
            if (player->can("CanSeek")) {
                // SetPosition wants the track's object path; without one, a relative seek back.
                const QString id = player->track().id;
                if (id.startsWith(QLatin1Char('/')))
                    player->call(QStringLiteral("SetPosition"),
                                 { QVariant::fromValue(QDBusObjectPath(id)), qlonglong(0) });
                else
                    player->call(QStringLiteral("Seek"), { -qlonglong(m_clock.position(now())) });
            }
        } else {
            player->call(QStringLiteral("Stop"));
        }
        break;
    default:
        break;
    }
}
