// SPDX-License-Identifier: MIT
#include "player.h"

#include "socketdevicelink.h"

#include <QFile>

#include <sys/stat.h>

#include <cmath>

using PlayerMessages::Request;

// Options {} gives the endpoint its defaults. The endpoint's constructor only connects to this
// object's signals, so passing this before construction finishes is enough.
Player::Player(SocketDeviceLink *link, Playlist playlist, const Options &options, QObject *parent)
    : PlaybackSource(parent)
    , m_link(link)
    , m_playlist(std::move(playlist))
    , m_options(options)
    , m_endpoint(link, this, {})
{
    Q_ASSERT(!m_playlist.empty());
    m_clock.setTimerType(Qt::PreciseTimer);
    if (m_options.speed > 0)
        m_clock.setInterval(std::max(1, int(std::lround(1000.0 / m_options.speed))));
    connect(&m_clock, &QTimer::timeout, this, &Player::tick);
    m_refusal.setSingleShot(true);
    m_refusal.setInterval(m_options.refusalMilliseconds);
    connect(&m_refusal, &QTimer::timeout, this, &Player::endRefusal);
    connect(&m_endpoint, &PlayerEndpoint::messageHandled, this, &Player::countMessage);
    connect(&m_endpoint, &PlayerEndpoint::withdrawn, this, [this] {
        if (m_options.exitWhenDetached)
            Q_EMIT detached();
    });
}

Player::~Player()
{
    // The socket file gets its mode back before the endpoint removes it.
    endRefusal();
    m_endpoint.stop();
}

DeviceStatus Player::start()
{
    const DeviceStatus status = m_endpoint.start();
    if (!status.isOk())
        return status;
    startItem(0);
    if (m_options.speed > 0)
        m_clock.start();
    return status;
}

void Player::tick()
{
    // Only Playing advances the time, so a pause keeps elapsed as it is. For a 32-second item,
    // ticks 1 to 31 send the time, and tick 32 starts the next item instead.
    if (m_state == State::Playing && ++m_elapsed >= m_playlist[m_index].lengthSeconds) {
        // The modulo wraps from the last item back to the first.
        startItem((m_index + 1) % int(m_playlist.size()));
        return;
    }
    Q_EMIT timeChanged();
}

std::optional<PlayerMessages::Item> Player::current() const
{
    if (m_state == State::Stopped)
        return std::nullopt;
    return m_playlist[m_index].item;
}

// Numbers count from 1. With 7 items, number 9 gives (9 − 1) % 7 = 1, which is the second item.
std::optional<PlayerMessages::Item> Player::item(qint32 number) const
{
    // Past the end the playlist wraps.
    return m_playlist[std::size_t((number - 1) % qint32(m_playlist.size()))].item;
}

void Player::control(Request::Kind command)
{
    const int count = int(m_playlist.size());
    switch (command) {
    case Request::Kind::Play:
        // From stopped, play restarts the current item at 0:00. From paused, only the state
        // changes and the elapsed time is kept.
        if (m_state == State::Stopped)
            startItem(m_index);
        else
            setState(State::Playing);
        break;
    case Request::Kind::Stop:
        setState(State::Stopped);
        // The elapsed time resets after the state changes, so a notified saver gets "stopped"
        // first and then "0:00".
        m_elapsed = 0;
        Q_EMIT timeChanged();
        break;
    case Request::Kind::Previous:
        // Adding count keeps the left operand from going negative: from index 0 of 7, (0 + 7 − 1)
        // % 7 = 6, which is the last item.
        startItem((m_index + count - 1) % count);
        break;
    case Request::Kind::Next:
        startItem((m_index + 1) % count);
        break;
    case Request::Kind::Pause:
        if (m_state == State::Playing)
            setState(State::Paused);
        else if (m_state == State::Paused)
            setState(State::Playing);
        break;
    // Other request kinds are ignored here.
    default:
        break;
    }
}

void Player::countMessage()
{
    // Counted after the answer, so that the request that reaches the count is still answered;
    // and only up to the count, which a player running for weeks would otherwise overflow.
    if (m_received < m_options.denyAfter && ++m_received == m_options.denyAfter)
        refuse();
}

void Player::startItem(int index)
{
    m_index = index;
    m_elapsed = 0;
    // The item first, then that it plays: a saver shows the new item before it leaves the
    // paused or stopped look.
    const bool wasPlaying = m_state == State::Playing;
    m_state = State::Playing;
    Q_EMIT itemStarted();
    // Going from playing to playing changes only the item, so no state message goes out.
    if (!wasPlaying)
        Q_EMIT playbackStateChanged();
}

void Player::setState(State state)
{
    // Setting the same state again sends nothing.
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT playbackStateChanged();
}

PlayerMessages::PlaybackState Player::playbackState() const
{
    switch (m_state) {
    case State::Paused:
        return PlayerMessages::PlaybackState::Paused;
    case State::Stopped:
        return PlayerMessages::PlaybackState::Stopped;
    case State::Playing:
        break;
    }
    return PlayerMessages::PlaybackState::Playing;
}

void Player::refuse()
{
    // Mode 0 on the socket file keeps an unprivileged saver from connecting. If chmod fails,
    // nothing is marked as refusing and no timer starts.
    if (::chmod(QFile::encodeName(receivingPath()).constData(), 0) != 0)
        return;
    m_isRefusing = true;
    m_refusal.start();
    m_endpoint.announce();
}

// Returns at once unless refusing, so the destructor can call it whether or not a refusal ran.
void Player::endRefusal()
{
    if (!m_isRefusing)
        return;
    m_isRefusing = false;
    m_refusal.stop();
    ::chmod(QFile::encodeName(receivingPath()).constData(), 0600);
}

QString Player::receivingPath() const
{
    return m_link->directory() + QLatin1Char('/') + PlayerMessages::SendDevice;
}
