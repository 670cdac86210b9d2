// SPDX-License-Identifier: MIT
#include "player.h"

#include "socketdevicelink.h"

#include <QFile>

#include <sys/stat.h>

#include <cmath>

using PlayerMessages::Request;

Player::Player(SocketDeviceLink *link, Playlist playlist, const Options &options, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_playlist(std::move(playlist))
    , m_options(options)
{
    Q_ASSERT(!m_playlist.empty());
    m_clock.setTimerType(Qt::PreciseTimer);
    if (m_options.speed > 0)
        m_clock.setInterval(std::max(1, int(std::lround(1000.0 / m_options.speed))));
    connect(&m_clock, &QTimer::timeout, this, &Player::tick);
    m_refusal.setSingleShot(true);
    m_refusal.setInterval(m_options.refusalMilliseconds);
    connect(&m_refusal, &QTimer::timeout, this, &Player::endRefusal);
    connect(m_link, &DeviceLink::SlinkeDeviceEvent, this, &Player::handleEvent);
}

Player::~Player()
{
    if (!m_isAttached)
        return;
    endRefusal();
    m_link->DetachDevice(PlayerMessages::SendDevice);
    m_link->DetachDevice(PlayerMessages::ReceiveDevice);
}

DeviceStatus Player::start()
{
    DeviceStatus status = m_link->AttachDevice(PlayerMessages::SendDevice, DeviceType::Receive);
    if (!status.isOk())
        return status;
    status = m_link->AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Transmit);
    if (!status.isOk()) {
        m_link->DetachDevice(PlayerMessages::SendDevice);
        return status;
    }
    m_isAttached = true;
    startItem(0);
    if (m_options.speed > 0)
        m_clock.start();
    return status;
}

void Player::tick()
{
    if (m_state == State::Playing && ++m_elapsed >= m_playlist[m_index].lengthSeconds) {
        startItem((m_index + 1) % int(m_playlist.size()));
        return;
    }
    if (m_notifiesTime)
        sendTime();
}

void Player::handleEvent(const QString &device, const QString &message)
{
    if (device != PlayerMessages::SendDevice)
        return;
    if (const auto request = PlayerMessages::parseRequest(message))
        handleRequest(*request);
    // Counted after the answer, so that the request that reaches the count is still answered;
    // and only up to the count, which a player running for weeks would otherwise overflow.
    if (m_received < m_options.denyAfter && ++m_received == m_options.denyAfter)
        refuse();
}

void Player::handleRequest(const Request &request)
{
    const int count = int(m_playlist.size());
    switch (request.kind) {
    case Request::Kind::Echo:
        if (m_options.answersEcho)
            send(PlayerMessages::echoReply());
        break;
    case Request::Kind::NotifyItem:
        m_notifiesItem = request.isOn;
        // A saver that attached after the item started learns of it only now.
        if (m_notifiesItem && m_state != State::Stopped)
            announce();
        break;
    case Request::Kind::NotifyTimecode:
        m_notifiesTime = request.isOn;
        if (m_notifiesTime)
            sendTime();
        break;
    case Request::Kind::GetPointer:
        send(PlayerMessages::pointerMessage(position()));
        break;
    case Request::Kind::GetItem:
        if (request.number >= 1)
            send(PlayerMessages::itemMessage(request.number,
                                             m_playlist[(request.number - 1) % count].item));
        break;
    case Request::Kind::Play:
        if (m_state == State::Stopped)
            startItem(m_index);
        else
            m_state = State::Playing;
        break;
    case Request::Kind::Stop:
        m_state = State::Stopped;
        m_elapsed = 0;
        if (m_notifiesTime)
            sendTime();
        break;
    case Request::Kind::Previous:
        startItem((m_index + count - 1) % count);
        break;
    case Request::Kind::Next:
        startItem((m_index + 1) % count);
        break;
    case Request::Kind::Pause:
        if (m_state == State::Playing)
            m_state = State::Paused;
        else if (m_state == State::Paused)
            m_state = State::Playing;
        break;
    }

    const bool isWithdrawal = (request.kind == Request::Kind::NotifyItem
                               || request.kind == Request::Kind::NotifyTimecode)
        && !request.isOn;
    if (isWithdrawal && m_options.exitWhenDetached && !m_notifiesItem && !m_notifiesTime)
        Q_EMIT detached();
}

void Player::startItem(int index)
{
    m_index = index;
    m_elapsed = 0;
    m_state = State::Playing;
    if (m_notifiesItem)
        announce();
    // The saver clears its elapsed time when an item is announced; this fills it again at once.
    if (m_notifiesTime)
        sendTime();
}

void Player::announce()
{
    send(PlayerMessages::playingMessage(m_playlist[m_index].item));
}

void Player::sendTime()
{
    send(PlayerMessages::timeMessage(formatTime(m_elapsed)));
}

void Player::send(const QString &message)
{
    m_link->SendToDevice(PlayerMessages::ReceiveDevice, message);
}

void Player::refuse()
{
    if (::chmod(QFile::encodeName(receivingPath()).constData(), 0) != 0)
        return;
    m_isRefusing = true;
    m_refusal.start();
    if (m_notifiesItem && m_state != State::Stopped)
        announce();
}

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
