// SPDX-License-Identifier: MIT
#include "mprissource.h"

#include "coverstore.h"
#include "mprisplayer.h"
#include "trackitem.h"

#include <QDBusObjectPath>
#include <QUrl>

#include <algorithm>

using PlayerChoice::Status;
using PlayerMessages::Request;

namespace {

// Players whose methods don't do what their names say, by bus name.
enum class Quirk {
    // Stop empties the playlist, after which Play has nothing to play: stop is pause and a seek
    // back to the start of the item.
    StopIsPauseAndRewind,
    // Its metadata names no file: the file comes from cmus-remote, for the cover.
    FileFromCmusRemote,
};

struct QuirkEntry
{
    const char *name; // as --player spells it
    Quirk quirk;
};

constexpr QuirkEntry Quirks[] = {
    { "mpv", Quirk::StopIsPauseAndRewind },
    { "cmus", Quirk::FileFromCmusRemote },
};

bool hasQuirk(const QString &busName, Quirk quirk)
{
    for (const QuirkEntry &entry : Quirks) {
        if (entry.quirk == quirk && PlayerChoice::matches(busName, QLatin1String(entry.name)))
            return true;
    }
    return false;
}

MprisPlayers::Options playersOptions(const MprisSource::Options &options)
{
    return { options.preference, options.callTimeoutMilliseconds };
}

PlayerMessages::PlaybackState stateOf(Status status)
{
    switch (status) {
    case Status::Playing:
        return PlayerMessages::PlaybackState::Playing;
    case Status::Paused:
        return PlayerMessages::PlaybackState::Paused;
    case Status::Stopped:
        break;
    }
    return PlayerMessages::PlaybackState::Stopped;
}

}

MprisSource::MprisSource(const QDBusConnection &bus, CoverStore *covers, const Options &options,
                         QObject *parent)
    : PlaybackSource(parent)
    , m_bus(bus)
    , m_covers(covers)
    , m_options(options)
    , m_players(bus, playersOptions(options))
    , m_playerFile(options.cmusRemote)
{
    m_monotonic.start();
    m_settle.setSingleShot(true);
    // Settling adds to a change's delay; a coarse timer would add up to 5% more.
    m_settle.setTimerType(Qt::PreciseTimer);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (m_player && !m_player->track().isEmpty())
            prepare();
    });
    m_coverWait.setSingleShot(true);
    m_coverWait.setTimerType(Qt::PreciseTimer);
    connect(&m_coverWait, &QTimer::timeout, this, [this] { showItem(QString()); });
    m_stopGrace.setSingleShot(true);
    m_stopGrace.setInterval(m_options.stopGraceMilliseconds);
    connect(&m_stopGrace, &QTimer::timeout, this, [this] {
        if (m_player && m_player->status() == Status::Stopped)
            applyStatus(Status::Stopped);
    });
    m_seconds.setInterval(1000);
    connect(&m_seconds, &QTimer::timeout, this, &PlaybackSource::timeChanged);
    m_positionReads.setInterval(m_options.positionReadMilliseconds);
    connect(&m_positionReads, &QTimer::timeout, this, [this] {
        if (m_player)
            m_player->readPosition();
    });
    connect(&m_players, &MprisPlayers::chosenChanged, this, &MprisSource::follow);
    connect(m_covers, &CoverStore::found, this, &MprisSource::coverFound);
    connect(&m_playerFile, &PlayerFile::answered, this, &MprisSource::fileAnswered);
    connect(m_covers, &CoverStore::fetched, this, &MprisSource::coverFetched);
}

MprisSource::~MprisSource()
{
    // The players go with m_players, after this: nothing of theirs may reach this meanwhile.
    if (m_player)
        m_player->disconnect(this);
    m_players.disconnect(this);
}

qint64 MprisSource::now() const
{
    return m_options.clock ? m_options.clock() : m_monotonic.elapsed();
}

void MprisSource::start()
{
    m_players.start();
}

QString MprisSource::chosen() const
{
    return m_player ? m_player->busName() : QString();
}

void MprisSource::follow(MprisPlayer *player)
{
    // One process may take a second name (mpv's instance name) after the first: the choice moves
    // to the name it prefers, but the saver already has its item.
    const bool isSameProcess
        = m_player && player && !player->owner().isEmpty() && player->owner() == m_player->owner();
    if (m_player)
        m_player->disconnect(this);
    m_player = player;
    if (!isSameProcess) {
        m_item.reset();
        m_itemArtUrl.clear();
        m_preparedKey.clear();
    }
    m_trackKey.clear();
    m_lookupArt.clear();
    m_lookupUrl.clear();
    m_lookupKey.clear();
    m_fileKey.clear();
    m_file.clear();
    m_isAskingFile = false;
    m_lookup = 0;
    m_lookupPath.reset();
    m_coverWait.stop();
    m_isTimeDue = false;
    m_isItemDue = false;
    m_stopGrace.stop();
    m_settle.stop();
    m_clock = PositionClock();
    m_chosenStatus = Status::Stopped;
    if (player) {
        connect(player, &MprisPlayer::statusChanged, this, &MprisSource::statusChanged);
        connect(player, &MprisPlayer::trackChanged, this, &MprisSource::trackChanged);
        connect(player, &MprisPlayer::rateChanged, this,
                [this] { m_clock.setRate(m_player->rate(), now()); });
        connect(player, &MprisPlayer::positionRead, this, &MprisSource::positionRead);
        m_chosenStatus = player->status();
        m_clock.setRate(player->rate(), now());
        m_clock.setRunning(player->status() == Status::Playing, now());
        m_clock.setLength(player->track().lengthMicroseconds);
        player->readPosition();
        trackChanged();
    }
    updateTicking();
    updateState();
    Q_EMIT chosenChanged(chosen());
}

void MprisSource::statusChanged()
{
    // Players pass through Stopped between two tracks (mpv does): only a stop that lasts counts.
    // Until then the saver keeps its item and its echo answers.
    if (m_player->status() == Status::Stopped && m_chosenStatus != Status::Stopped) {
        m_stopGrace.start();
        return;
    }
    m_stopGrace.stop();
    applyStatus(m_player->status());
}

void MprisSource::applyStatus(Status status)
{
    m_clock.setRunning(status == Status::Playing, now());
    const bool isStarting = m_chosenStatus == Status::Stopped && status != Status::Stopped;
    m_chosenStatus = status;
    if (status == Status::Stopped) {
        m_clock.setReading(0, now());
    } else {
        // The time goes out with the fresh reading rather than the interpolated guess.
        m_isTimeDue = true;
        m_player->readPosition();
    }
    updateTicking();
    // The state first: the item that follows is shown in it.
    updateState();
    if (isStarting) {
        // An item on its way goes out when it is ready, even if it is the one the saver has.
        if (m_settle.isActive() || m_coverWait.isActive())
            m_isItemDue = true;
        else if (m_item)
            Q_EMIT itemStarted();
        else
            trackChanged();
    }
    if (status == Status::Stopped)
        Q_EMIT timeChanged();
}

void MprisSource::updateState()
{
    const auto state = stateOf(m_player ? m_chosenStatus : Status::Stopped);
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT playbackStateChanged();
}

void MprisSource::positionRead(qint64 position, bool isSeek)
{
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
    if (m_player && m_chosenStatus == Status::Playing) {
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
    const Track &track = m_player->track();
    // Some players clear their metadata as they stop: the last item stays, in the stopped state.
    if (track.isEmpty())
        return;
    m_clock.setLength(track.lengthMicroseconds);
    // Another track starts from wherever the player says; until then from its start. More data
    // for the same track (a cover, a corrected tag) leaves the time alone.
    const QString key = track.key();
    const bool isNewTrack = key != m_trackKey;
    if (isNewTrack) {
        m_trackKey = key;
        m_changedAt = now();
        m_fileKey.clear();
        m_file.clear();
        m_isAskingFile
            = track.url.isEmpty() && hasQuirk(m_player->busName(), Quirk::FileFromCmusRemote);
        if (m_isAskingFile) {
            m_fileKey = key;
            m_playerFile.ask();
        }
        m_clock.setReading(0, now());
        // The item goes out before the reading is in: its time then follows it.
        m_isTimeDue = true;
    }
    lookUpCover(track);
    if (track.hasOwnTitle && key != m_preparedKey) {
        m_settle.stop();
        prepare();
    } else if (key != m_preparedKey) {
        // A new track named by its file alone: its tags are on their way, and it waits for them,
        // up to the settle time from the player's change (a file whose title is its name then
        // shows as it is).
        m_settle.start(int(std::clamp<qint64>(m_options.settleMilliseconds - (now() - m_changedAt),
                                              0, m_options.settleMilliseconds)));
    } else {
        m_settle.start(m_options.settleMilliseconds);
    }
    // Asked only now: the item goes first, without waiting for the call to be sent.
    if (isNewTrack)
        m_player->readPosition();
}

void MprisSource::prepare()
{
    m_pending = m_player->track();
    m_preparedKey = m_pending.key();
    m_coverWait.stop();
    lookUpCover(m_pending);
    if (m_lookupPath) {
        showItem(*m_lookupPath);
        return;
    }
    // The item waits for its cover, but not long: the cover follows when found.
    const qint64 left = m_options.coverWaitMilliseconds - (now() - m_changedAt);
    if (left <= 0)
        showItem(QString());
    else
        m_coverWait.start(int(left));
}

// Starts looking for the cover of track, unless the last lookup is for its URLs. A file the
// player's own tool named stands in for the URL its metadata lacks.
void MprisSource::lookUpCover(const Track &track)
{
    const bool isPlayerFile = track.url.isEmpty() && track.key() == m_fileKey;
    const QString url = isPlayerFile ? m_file : track.url;
    if (isPlayerFile && m_isAskingFile) {
        // Nothing to look for until the tool has answered: the item waits as for a cover.
        m_lookup = 0;
        m_lookupPath.reset();
        m_lookupKey = track.key();
        return;
    }
    if (track.artUrl == m_lookupArt && url == m_lookupUrl && (m_lookup || m_lookupPath))
        return;
    m_lookupArt = track.artUrl;
    m_lookupUrl = url;
    m_lookupKey = track.key();
    const CoverStore::Lookup lookup = m_covers->lookUp(track.artUrl, url);
    m_lookup = lookup.request;
    m_lookupPath = lookup.path;
}

void MprisSource::coverFound(quint64 request, const QString &path)
{
    if (request != m_lookup || !m_player)
        return;
    m_lookup = 0;
    m_lookupPath = path;
    if (m_coverWait.isActive()) {
        m_coverWait.stop();
        showItem(path);
        return;
    }
    // Late: the prepared track's item went out without it.
    const bool isForItem = m_item && m_preparedKey == m_lookupKey;
    if (!isForItem || path.isEmpty() || m_item->picturePath == path)
        return;
    m_item->picturePath = path;
    if (m_chosenStatus != Status::Stopped)
        Q_EMIT itemStarted();
}

void MprisSource::fileAnswered(const QString &path)
{
    if (!m_player || m_fileKey != m_trackKey || !m_isAskingFile)
        return;
    m_isAskingFile = false;
    m_file
        = path.isEmpty() ? QString() : QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    lookUpCover(m_player->track());
    // Known at once (no file, say): an item waiting for its cover goes now.
    if (m_lookupPath && m_coverWait.isActive())
        showItem(*m_lookupPath);
}

void MprisSource::showItem(const QString &path)
{
    m_coverWait.stop();
    const PlayerMessages::Item item = TrackItem::fromTrack(m_pending, path);
    // A change the saver can't see (a rating, a play count) is not worth clearing its "Next:"
    // line for.
    const bool isSame = m_item && m_itemArtUrl == m_pending.artUrl && m_item->title == item.title
        && m_item->album == item.album && m_item->artist == item.artist
        && m_item->totalTime == item.totalTime && m_item->picturePath == item.picturePath;
    m_itemArtUrl = m_pending.artUrl;
    m_item = item;
    if ((!isSame || m_isItemDue) && m_chosenStatus != Status::Stopped) {
        m_isItemDue = false;
        Q_EMIT itemStarted();
    }
}

void MprisSource::coverFetched(const QString &url, const QString &path)
{
    if (!m_item || url != m_itemArtUrl || path.isEmpty() || m_item->picturePath == path)
        return;
    m_item->picturePath = path;
    if (m_player && m_chosenStatus != Status::Stopped)
        Q_EMIT itemStarted();
}

std::optional<PlayerMessages::Item> MprisSource::current() const
{
    if (!m_player || m_chosenStatus == Status::Stopped)
        return std::nullopt;
    return m_item;
}

std::optional<int> MprisSource::elapsedSeconds() const
{
    const MprisPlayer *player = m_player;
    if (!player)
        return std::nullopt;
    if (m_chosenStatus == Status::Stopped)
        return 0;
    return int(
        std::min<qint64>(m_clock.position(now()) / 1000000, std::numeric_limits<int>::max()));
}

qint32 MprisSource::position() const
{
    const MprisPlayer *player = m_player;
    if (!player)
        return 0;
    const qsizetype at = player->trackIds().indexOf(player->track().id);
    return at < 0 ? 0 : qint32(at + 1);
}

std::optional<PlayerMessages::Item> MprisSource::item(qint32 number) const
{
    const MprisPlayer *player = m_player;
    if (!player || player->trackIds().isEmpty())
        return std::nullopt;
    const QStringList &ids = player->trackIds();
    qsizetype index = qsizetype(number) - 1;
    if (index >= ids.size()) {
        if (player->loopStatus() != QLatin1String("Playlist"))
            return std::nullopt;
        index %= ids.size();
    }
    return TrackItem::fromTrack(player->listedTrack(ids.at(index)), QString());
}

bool MprisSource::answersEcho() const
{
    switch (m_options.echo) {
    case EchoPolicy::Always:
        return true;
    case EchoPolicy::Present:
        return m_player != nullptr;
    case EchoPolicy::Playing:
        break;
    }
    return m_player && m_chosenStatus != Status::Stopped;
}

void MprisSource::control(Request::Kind command)
{
    MprisPlayer *player = m_player;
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
