// SPDX-License-Identifier: MIT
#pragma once

#include "devicelink.h"

#include <QHash>
#include <QStringList>

// A device link that records every call and answers sends as scripted: a test can make the next
// sends fail with a code of its choice, and raise device events by hand.
class FakeDeviceLink : public DeviceLink
{
    Q_OBJECT
public:
    using DeviceLink::DeviceLink;

    DeviceStatus AttachDevice(const QString &name, const QString &type, int a, int b,
                              int c) override
    {
        calls << QStringLiteral("attach %1 %2 %3 %4 %5").arg(name, type).arg(a).arg(b).arg(c);
        return attachFailures.value(name);
    }

    DeviceStatus SendToDevice(const QString &name, const QString &message) override
    {
        calls << QStringLiteral("send %1 %2").arg(name, message);
        if (!refusals.isEmpty())
            return refusals.takeFirst();
        sent << message;
        return {};
    }

    DeviceStatus DetachDevice(const QString &name) override
    {
        calls << QStringLiteral("detach %1").arg(name);
        return {};
    }

    void raise(const QString &device, const QString &message)
    {
        Q_EMIT SlinkeDeviceEvent(device, message);
    }

    // Every call in order, as "attach NAME TYPE 1 1 0", "send NAME TEXT", "detach NAME".
    QStringList calls;
    // The messages that were delivered.
    QStringList sent;
    // Attaching a device of this name fails with this status (another copy holds it, ...).
    QHash<QString, DeviceStatus> attachFailures;
    // Failures for the next sends, one each, in order.
    QList<DeviceStatus> refusals;
};
