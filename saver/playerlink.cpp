// SPDX-License-Identifier: MIT
#include "playerlink.h"

#include "playermessages.h"
#include "processlauncher.h"
#include "saverlog.h"
#include "settingsstore.h"

#include <QFileInfo>

using PlayerMessages::Request;

namespace {

// A fallback still running after this long has taken over (a locker or a blanker that stays); one
// that ends sooner must end with status 0.
constexpr int HandOverWait = 3000;

}

PlayerLink::PlayerLink(DeviceLink *link, SettingsStore *settings, ProcessLauncher *launcher,
                       QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_settings(settings)
    , m_launcher(launcher)
{
    m_handOverWait.setSingleShot(true);
    m_handOverWait.setInterval(HandOverWait);
    connect(&m_handOverWait, &QTimer::timeout, this, &PlayerLink::fallbackTookOver);
    if (m_launcher)
        connect(m_launcher, &ProcessLauncher::exited, this, &PlayerLink::fallbackExited);
}

bool PlayerLink::load(bool isEmbedded)
{
    // A second copy may try again; nothing would be sent while Unloaded.
    m_state = State::Loading;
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
    Q_EMIT unanswered();
    if (mayHandOver && startFallback()) {
        // Until it has taken over, the display stays and any input still ends the run.
        setState(State::HandingOver);
        m_handOverWait.start();
        return;
    }
    keepAsking();
}

void PlayerLink::keepAsking()
{
    // The answer then asks the player for its notifications again, which it may never have heard.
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
    if (m_state == State::HandingOver) {
        // The run ends before the fallback was seen to take over (input during the wait): it is
        // left to run on by itself, not ended with us.
        m_handOverWait.stop();
        m_launcher->release();
    }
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
    if (path.isEmpty() && name.isEmpty())
        return false;
    const QFileInfo file(path);
    // A fallback that is set up but can never start keeps the saver up for good: the user is told
    // why, once.
    m_fallbackPath = path.isEmpty() ? name : path;
    if (path.isEmpty() || !file.isFile()) {
        handOverFailed(QStringLiteral("is missing"));
        return false;
    }
    if (file.fileName() != name) {
        handOverFailed(QStringLiteral("does not match its stored name \"%1\"").arg(name));
        return false;
    }
    // Started as a program with one argument, never through a shell: a path with blanks works
    // and a path cannot smuggle in a command.
    if (m_launcher->startDetached(path, { QStringLiteral("/S") }))
        return true;
    handOverFailed(QStringLiteral("could not be started (%1)").arg(m_launcher->errorString()));
    return false;
}

void PlayerLink::handOverFailed(const QString &why)
{
    // The saver stays up, so the screen is still covered; the next tick tries again.
    if (why != m_lastFailure)
        qCWarning(lcLink).noquote()
            << QStringLiteral("the fallback screen saver %1 %2: staying").arg(m_fallbackPath, why);
    m_lastFailure = why;
}

void PlayerLink::fallbackExited(int exitCode, int signalNumber)
{
    if (m_state != State::HandingOver)
        return;
    m_handOverWait.stop();
    if (exitCode == 0 && signalNumber == 0) {
        fallbackTookOver();
        return;
    }
    if (signalNumber != 0)
        handOverFailed(QStringLiteral("was ended by signal %1").arg(signalNumber));
    else if (exitCode < 0)
        handOverFailed(QStringLiteral("ended, and its exit status was lost"));
    else
        handOverFailed(QStringLiteral("exited with status %1").arg(exitCode));
    keepAsking();
}

void PlayerLink::fallbackTookOver()
{
    if (m_state != State::HandingOver)
        return;
    m_launcher->release();
    m_lastFailure.clear();
    Q_EMIT handedOver();
}
