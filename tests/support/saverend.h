// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"
#include "socketdevicelink.h"

#include <QSignalSpy>
#include <QStringList>

// The saver's end of the devices in a directory, as a test holds it: sends on "cdj", and hands
// out what arrives on "cdjr" in order.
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
    bool send(const QString &message)
    {
        return m_link.SendToDevice(PlayerMessages::SendDevice, message).isOk();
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
            const auto parsed = PlayerMessages::parse(message);
            if (parsed && parsed->kind == PlayerMessages::Message::Kind::State && skipsState)
                continue;
            if (withTime || !message.startsWith(QLatin1String("time[")))
                return message;
        }
    }

    // The next time message's text ("1:02"), skipping others.
    QString nextTime(int timeout = 5000)
    {
        while (true) {
            const QString message = next(timeout, true);
            if (message == QLatin1String("<none>") || message.startsWith(QLatin1String("time[")))
                return message.mid(5).chopped(1);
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
            if (message.startsWith(QLatin1String("playlist_pointer["))
                || message == QLatin1String("<none>"))
                return messages;
            messages.append(message);
        }
    }

private:
    SocketDeviceLink m_link;
    QSignalSpy m_spy;
    bool m_isReady = false;
};
