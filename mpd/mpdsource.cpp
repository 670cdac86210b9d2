// SPDX-License-Identifier: MIT
#include "mpdsource.h"

#include <QDeadlineTimer>

#include <algorithm>

using MpdReplies::State;
using PlayerMessages::Item;
using PlayerMessages::Request;

namespace {

// A reading further than this from where the local count had the song is a seek.
constexpr qint64 SeekMilliseconds = 1500;

bool isSame(const std::optional<Item> &a, const std::optional<Item> &b)
{
    // Two absent items are the same; an absent and a present one are not.
    if (!a || !b)
        return !a && !b;
    // The queue position is left out here and compared on its own in apply().
    return a->title == b->title && a->album == b->album && a->artist == b->artist
        && a->totalTime == b->totalTime && a->picturePath == b->picturePath;
}

qint64 now()
{
    // Milliseconds on the clock that snapshot.readAt must also use, since elapsedMilliseconds()
    // subtracts one from the other.
    return QDeadlineTimer::current().deadline();
}

}

MpdSource::MpdSource(MpdClient *client, QObject *parent)
    : PlaybackSource(parent)
    , m_client(client)
{
    // Ticks once a second, and only while playing, since apply() starts and stops it.
    m_seconds.setInterval(1000);
    connect(&m_seconds, &QTimer::timeout, this, &PlaybackSource::timeChanged);
    connect(client, &MpdClient::snapshotRead, this, &MpdSource::apply);
    // A lost connection and a refused password both leave the source answering nothing until the
    // next snapshot.
    connect(client, &MpdClient::lost, this, &MpdSource::lose);
    connect(client, &MpdClient::passwordRefused, this, &MpdSource::lose);
}

Item MpdSource::itemOf(const MpdReplies::Song &song, const QString &coverPath)
{
    Item item;
    item.title = song.title.isEmpty() ? MpdReplies::fileTitle(song.uri) : song.title;
    item.artist = song.artist.isEmpty() ? song.albumArtist : song.artist;
    // A stream shows its station name as album and has no total time.
    if (song.isStream()) {
        item.album = song.name;
    } else {
        item.album = song.album;
        if (song.durationMs)
            item.totalTime = PlayerMessages::timeText(*song.durationMs / 1000);
    }
    item.title = PlayerMessages::writableText(item.title);
    item.album = PlayerMessages::writableText(item.album);
    item.artist = PlayerMessages::writableText(item.artist);
    item.picturePath = coverPath;
    return item;
}

void MpdSource::apply(const MpdSnapshot &snapshot)
{
    const MpdReplies::Status &status = snapshot.status;
    std::optional<Item> item;
    if (!snapshot.current.isEmpty())
        item = itemOf(snapshot.current, snapshot.coverPath);
    std::optional<Item> next;
    if (!snapshot.next.isEmpty())
        next = itemOf(snapshot.next, QString());
    // The status's place of the song is preferred; the song's own Pos is used when status gives
    // none.
    const int place = status.song >= 0 ? status.song : snapshot.current.position;
    // 1-based: place 2 gives position 3; 0 when there is no item or no known place.
    const qint32 position = item && place >= 0 ? place + 1 : 0;

    // Compared against the old values before they are overwritten below; m_isItemDue forces the
    // item out once after each connection.
    const bool isNewItem
        = m_isItemDue || !isSame(item, m_item) || !isSame(next, m_next) || position != m_position;
    // A snapshot after a lost connection counts as a start from stopped.
    const bool wasStopped = !m_isConnected || m_state == State::Stopped;
    const bool isNewState = status.state != m_state;
    // Where the local count puts the song now, from the old reading, taken before that reading is
    // replaced.
    const qint64 expected = elapsedMilliseconds();

    m_isConnected = true;
    m_state = status.state;
    m_item = item;
    m_next = next;
    m_position = position;
    m_elapsedMs = status.elapsedMs;
    m_readAt = snapshot.readAt;
    m_durationMs = snapshot.current.isStream() ? std::nullopt : snapshot.current.durationMs;
    if (m_state == State::Playing) {
        // A running timer is not restarted, so its once-a-second rhythm is kept.
        if (!m_seconds.isActive())
            m_seconds.start();
    } else {
        m_seconds.stop();
    }

    // The state first: the item that follows is shown in it.
    if (isNewState)
        Q_EMIT playbackStateChanged();
    // Stopped playback sends no item, even a changed one; it stays due by value until playing
    // resumes.
    if (m_state != State::Stopped && m_item && (isNewItem || wasStopped)) {
        m_isItemDue = false;
        Q_EMIT itemStarted();
    } else if (isNewState || std::abs(elapsedMilliseconds() - expected) > SeekMilliseconds) {
        Q_EMIT timeChanged();
    }
}

void MpdSource::lose()
{
    m_isConnected = false;
    // The next snapshot's item goes out even if nothing changed while disconnected.
    m_isItemDue = true;
    m_seconds.stop();
}

qint64 MpdSource::elapsedMilliseconds() const
{
    qint64 elapsed = m_elapsedMs;
    if (m_state == State::Playing)
        elapsed += std::max<qint64>(0, now() - m_readAt);
    if (m_durationMs)
        elapsed = std::min(elapsed, *m_durationMs);
    return m_state == State::Stopped ? 0 : elapsed;
}

std::optional<Item> MpdSource::current() const
{
    // Nothing while stopped, although the last item is kept for when playback starts.
    if (!m_isConnected || m_state == State::Stopped)
        return std::nullopt;
    return m_item;
}

std::optional<int> MpdSource::elapsedSeconds() const
{
    if (!m_isConnected)
        return std::nullopt;
    // Truncated to whole seconds.
    return int(elapsedMilliseconds() / 1000);
}

qint32 MpdSource::position() const
{
    return m_isConnected ? m_position : 0;
}

std::optional<Item> MpdSource::item(qint32 number) const
{
    // Only the number right after the current position is answered, and only when the current
    // place is known.
    if (!m_isConnected || m_position <= 0 || number != m_position + 1)
        return std::nullopt;
    return m_next;
}

bool MpdSource::answersEcho() const
{
    return m_isConnected && m_state != State::Stopped;
}

void MpdSource::control(Request::Kind command)
{
    // Keys pressed while disconnected are dropped, not queued.
    if (!m_isConnected)
        return;
    switch (command) {
    case Request::Kind::Play:
        m_client->send(MpdClient::Command::Play);
        break;
    case Request::Kind::Stop:
        m_client->send(MpdClient::Command::Stop);
        break;
    case Request::Kind::Previous:
        m_client->send(MpdClient::Command::Previous);
        break;
    case Request::Kind::Next:
        m_client->send(MpdClient::Command::Next);
        break;
    case Request::Kind::Pause:
        // By the state last heard; stopped stays stopped.
        if (m_state == State::Playing)
            m_client->send(MpdClient::Command::Pause);
        else if (m_state == State::Paused)
            m_client->send(MpdClient::Command::Resume);
        break;
    default:
        break;
    }
}

PlayerMessages::PlaybackState MpdSource::playbackState() const
{
    switch (m_state) {
    case State::Playing:
        return PlayerMessages::PlaybackState::Playing;
    case State::Paused:
        return PlayerMessages::PlaybackState::Paused;
    case State::Stopped:
        break;
    }
    return PlayerMessages::PlaybackState::Stopped;
}
