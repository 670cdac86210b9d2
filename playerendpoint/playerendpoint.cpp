// SPDX-License-Identifier: MIT
#include "playerendpoint.h"

#include "devicelink.h"
#include "playbacksource.h"

using PlayerMessages::Request;

PlayerEndpoint::PlayerEndpoint(DeviceLink *link, PlaybackSource *source, const Options &options,
                               QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_source(source)
    , m_options(options)
{
    // Events from every device arrive here; handleEvent keeps only those on
    // PlayerMessages::SendDevice.
    connect(m_link, &DeviceLink::SlinkeDeviceEvent, this, &PlayerEndpoint::handleEvent);
    connect(m_source, &PlaybackSource::itemStarted, this, [this] {
        // announce() sends nothing while item notifications are off or nothing is current.
        announce();
        // The saver clears its elapsed time when an item is announced; this fills it again.
        if (m_notifiesTime)
            sendTime();
    });
    connect(m_source, &PlaybackSource::timeChanged, this, [this] {
        if (m_notifiesTime)
            sendTime();
    });
    connect(m_source, &PlaybackSource::playbackStateChanged, this, &PlayerEndpoint::sendState);
}

PlayerEndpoint::~PlayerEndpoint()
{
    stop();
}

DeviceStatus PlayerEndpoint::start()
{
    // The receiving device is attached first. If the sending one then fails, the first is detached
    // again, so a failed start leaves nothing attached.
    DeviceStatus status = m_link->AttachDevice(PlayerMessages::SendDevice, DeviceType::Receive);
    if (!status.isOk())
        return status;
    status = m_link->AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Transmit);
    if (!status.isOk()) {
        m_link->DetachDevice(PlayerMessages::SendDevice);
        return status;
    }
    m_isAttached = true;
    return status;
}

void PlayerEndpoint::stop()
{
    // The guard lets stop() run twice, from Player's destructor and then this one, without
    // detaching twice.
    if (!m_isAttached)
        return;
    m_isAttached = false;
    m_link->DetachDevice(PlayerMessages::SendDevice);
    m_link->DetachDevice(PlayerMessages::ReceiveDevice);
}

void PlayerEndpoint::announce()
{
    if (!m_notifiesItem)
        return;
    const auto item = m_source->current();
    if (!item)
        return;
    send(PlayerMessages::playingMessage(*item));
}

void PlayerEndpoint::handleEvent(const QString &device, const QString &message)
{
    if (device != PlayerMessages::SendDevice)
        return;
    // A message that doesn't parse gets no answer but still counts as handled.
    if (const auto request = PlayerMessages::parseRequest(message))
        handleRequest(*request);
    // Emitted only after any answer has gone out; Player's refusal count relies on this order.
    Q_EMIT messageHandled();
}

void PlayerEndpoint::handleRequest(const Request &request)
{
    switch (request.kind) {
    case Request::Kind::Echo:
        // When the source won't answer, the saver gets no reply at all.
        if (!m_source->answersEcho())
            break;
        send(PlayerMessages::echoReply());
        // Once only, and only if the saver never sent a notification request, an answered echo
        // switches both notifications on as if the saver had asked. It then sends the item, the
        // state and the time.
        if (m_options.adoptsSaverOnEcho && !m_hasSeenNotification) {
            m_hasSeenNotification = true;
            m_notifiesItem = true;
            m_notifiesTime = true;
            announce();
            sendState();
            sendTime();
        }
        break;
    case Request::Kind::NotifyItem:
        m_hasSeenNotification = true;
        m_notifiesItem = request.isOn;
        // A saver that attached after the item started learns of it only now, and of whether it
        // plays.
        announce();
        sendState();
        break;
    case Request::Kind::NotifyTimecode:
        m_hasSeenNotification = true;
        m_notifiesTime = request.isOn;
        if (m_notifiesTime)
            sendTime();
        break;
    case Request::Kind::GetPointer:
        send(PlayerMessages::pointerMessage(m_source->position()));
        break;
    case Request::Kind::GetItem:
        // 0 and negative numbers get no answer.
        if (request.number >= 1) {
            if (const auto item = m_source->item(request.number))
                send(PlayerMessages::itemMessage(request.number, *item));
        }
        break;
    case Request::Kind::Play:
    case Request::Kind::Stop:
    case Request::Kind::Previous:
    case Request::Kind::Next:
    case Request::Kind::Pause:
        m_source->control(request.kind);
        break;
    }

    // Only a notification being switched off can lead to withdrawn(), and only when both are off
    // afterwards. Switching items off while time stays on does not.
    const bool isWithdrawal = (request.kind == Request::Kind::NotifyItem
                               || request.kind == Request::Kind::NotifyTimecode)
        && !request.isOn;
    if (isWithdrawal && !m_notifiesItem && !m_notifiesTime)
        Q_EMIT withdrawn();
}

void PlayerEndpoint::sendTime()
{
    if (const auto seconds = m_source->elapsedSeconds())
        send(PlayerMessages::timeMessage(PlayerMessages::timeText(*seconds)));
}

void PlayerEndpoint::sendState()
{
    if (m_notifiesItem)
        send(PlayerMessages::stateMessage(m_source->playbackState()));
}

void PlayerEndpoint::send(const QString &message)
{
    // Before start() or after stop(), messages are dropped.
    if (m_isAttached)
        m_link->SendToDevice(PlayerMessages::ReceiveDevice, message);
}
