// SPDX-License-Identifier: MIT
#include "playerlink.h"

#include "playermessages.h"
#include "processlauncher.h"
#include "settingsstore.h"

#include <QFileInfo>

using PlayerMessages::Request;

PlayerLink::PlayerLink(DeviceLink *link, SettingsStore *settings, ProcessLauncher *launcher,
                       QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_settings(settings)
    , m_launcher(launcher)
{ }

bool PlayerLink::load(bool isEmbedded)
{
    // Inside a host, receiving comes first: a second copy finds the device busy and must neither
    // ask the player for anything nor, on leaving, withdraw the requests the first copy made.
    if (isEmbedded) {
        const DeviceStatus received
            = m_link->AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Receive, 1, 1, 0);
        if (received.code == DeviceErrorCode::DeviceBusy) {
            setState(State::Unloaded);
            return false;
        }
    }
    m_sendname = PlayerMessages::SendDevice;
    m_recname = PlayerMessages::ReceiveDevice;
    m_link->AttachDevice(m_sendname, DeviceType::Transmit, 1, 1, 0);
    if (!isEmbedded)
        m_link->AttachDevice(m_recname, DeviceType::Receive, 1, 1, 0);
    // A player that starts after the saver never saw these; it is asked again once it answers.
    m_needsNotify = !sendNotifications();
    if (!send(PlayerMessages::EchoRequest).isOk())
        m_needsNotify = true;
    setState(State::WaitingForReply);
    return true;
}

void PlayerLink::tick(bool mayHandOver)
{
    if (m_state == State::Unloaded || m_state == State::HandingOver)
        return;
    if (m_state == State::Linked) {
        send(PlayerMessages::EchoRequest);
        setState(State::WaitingForReply);
        return;
    }
    if (mayHandOver && startFallback()) {
        setState(State::HandingOver);
        Q_EMIT handedOver();
        return;
    }
    // No hand-over: keep asking, so that a player started (or restarted) after the saver is
    // found; the answer then asks it for its notifications again, which it has never heard.
    m_needsNotify = true;
    send(PlayerMessages::EchoRequest);
    setState(State::Gone);
}

void PlayerLink::echoReplied()
{
    if (m_state == State::Unloaded || m_state == State::HandingOver)
        return;
    setState(State::Linked);
    if (m_needsNotify)
        m_needsNotify = !sendNotifications();
}

DeviceStatus PlayerLink::send(const QString &message)
{
    if (m_state == State::Unloaded)
        return { DeviceErrorCode::NotAttached, QStringLiteral("Device not attached") };
    return m_link->SendToDevice(m_sendname, message);
}

void PlayerLink::unload()
{
    if (m_state == State::Unloaded)
        return;
    if (!m_sendname.isEmpty()) {
        send(PlayerMessages::write(Request { Request::Kind::NotifyItem, false, 0 }));
        send(PlayerMessages::write(Request { Request::Kind::NotifyTimecode, false, 0 }));
        m_link->DetachDevice(m_sendname);
        m_link->DetachDevice(m_recname);
    }
    setState(State::Unloaded);
}

void PlayerLink::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

bool PlayerLink::sendNotifications()
{
    const bool isItemSent
        = send(PlayerMessages::write(Request { Request::Kind::NotifyItem, true, 0 })).isOk();
    const bool isTimecodeSent
        = send(PlayerMessages::write(Request { Request::Kind::NotifyTimecode, true, 0 })).isOk();
    return isItemSent && isTimecodeSent;
}

bool PlayerLink::startFallback()
{
    if (!m_launcher)
        return false;
    const QString path
        = m_settings->get(SettingsKeys::SaverSection, SettingsKeys::FullPath, QString());
    const QString name = m_settings->get(SettingsKeys::SaverSection, SettingsKeys::Name, QString());
    const QFileInfo file(path);
    const QString found = !path.isEmpty() && file.isFile() ? file.fileName() : QString();
    // Started as a program with one argument, never through a shell: a path with blanks works
    // and a path cannot smuggle in a command. When it can't be started the saver stays, and the
    // next tick tries again.
    return found == name && !path.isEmpty() && !name.isEmpty()
        && m_launcher->startDetached(path, { QStringLiteral("/S") });
}
