// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"
#include "socketdevicelink.h"

#include <QSignalSpy>
#include <QStringList>

// The saver's end of the devices in a directory, as a test holds it: sends on "cdj", and hands
// out what arrives on "cdjr" in order. Every wait has a timeout in milliseconds; what did not come
// in time shows as a marker in angle brackets ("<none>", "<no answer>") that no message can be.
class SaverEnd
{
public:
    explicit SaverEnd(const QString &directory)
        : m_link(directory)
        , m_spy(&m_link, &DeviceLink::SlinkeDeviceEvent)
    {
        m_isReady = m_link.AttachDevice(PlayerMessages::ReceiveDevice, DeviceType::Receive).isOk()
            && m_link.AttachDevice(PlayerMessages::SendDevice, DeviceType::Transmit).isOk();
    }

    bool isReady() const { return m_isReady; }
    bool send(const QString &message) { return sendWithStatus(message).isOk(); }
    // The link's own answer to a send, for the cases that check how a send is refused.
    DeviceStatus sendWithStatus(const QString &message)
    {
        return m_link.SendToDevice(PlayerMessages::SendDevice, message);
    }

    // Whether next() passes over playback-state messages.
    bool skipsState = true;

    // The next message, waiting at most timeout; "<none>" when nothing came. Time messages are
    // skipped unless withTime.
    QString next(int timeout = 5000, bool withTime = false)
    {
        while (true) {
            if (m_spy.isEmpty() && !m_spy.wait(timeout))
                return QStringLiteral("<none>");
            const QString message = m_spy.takeFirst().at(1).toString();
            // The playback state goes out beside the item; a test of the item looks past it.
            if (skipsState && isState(message))
                continue;
            if (withTime || !begins(message, Kind::Time))
                return message;
        }
    }

    // The next time message's text ("1:02"), skipping others; "<none>" when none came.
    QString nextTime(int timeout = 5000)
    {
        while (true) {
            const QString message = next(timeout, true);
            if (message == QLatin1String("<none>"))
                return message;
            if (begins(message, Kind::Time)) {
                // A malformed time shows whole, so that a comparison fails on what came.
                const auto parsed = PlayerMessages::parse(message);
                return parsed ? parsed->elapsed : message;
            }
        }
    }

    // Whether a time message with this text comes among the next few: ticks may come between a
    // change and the time it causes.
    bool timeReaches(const QString &time, int within = 5)
    {
        for (int i = 0; i < within; ++i) {
            if (nextTime() == time)
                return true;
        }
        return false;
    }

    // Everything but time messages up to the answer to a pointer request sent now: what the other
    // end sent in answer to what was sent before, once it has handled it all.
    QStringList settle()
    {
        send(PlayerMessages::PointerRequest);
        QStringList messages;
        while (true) {
            const QString message = next();
            if (begins(message, Kind::Pointer) || message == QLatin1String("<none>"))
                return messages;
            messages.append(message);
        }
    }

    // Every message, time messages too, until count have arrived or none came within timeout.
    QStringList receive(int count, int timeout = 10000)
    {
        QStringList received;
        while (received.size() < count && (!m_spy.isEmpty() || m_spy.wait(timeout)))
            received << m_spy.takeFirst().at(1).toString();
        return received;
    }

    // Sends closer, a request that is always answered with answer, like no other message, and
    // returns every message (time messages too) that came before that answer: once it is back,
    // the other end has handled every request sent before the closer.
    QStringList repliesUntil(const QString &closer, const QString &answer, int timeout = 10000)
    {
        if (!send(closer))
            return { QStringLiteral("<closer refused>") };
        QStringList received;
        while (true) {
            if (m_spy.isEmpty() && !m_spy.wait(timeout))
                return received << QStringLiteral("<no answer>");
            const QString message = m_spy.takeFirst().at(1).toString();
            if (message == answer)
                return received;
            received << message;
        }
    }

private:
    using Kind = PlayerMessages::Message::Kind;

    // Whether message begins as a message of kind does, well formed or not: the answer to a
    // pointer request is one even where it names no position (0 for "not in a list").
    static bool begins(const QString &message, Kind kind)
    {
        return message.startsWith(PlayerMessages::format(kind).prefix);
    }
    static bool isState(const QString &message)
    {
        const auto parsed = PlayerMessages::parse(message);
        return parsed && parsed->kind == Kind::State;
    }

    SocketDeviceLink m_link;
    QSignalSpy m_spy;
    bool m_isReady = false;
};
