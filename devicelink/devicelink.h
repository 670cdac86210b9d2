// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

// Named local devices that carry short text messages between programs of one user.
//
// This header states the operations and the event; socketdevicelink.h owns the wire format of the
// real implementation.

// The outcome of one operation. code 0 is success; every failure has a code and a one-line
// description.
struct DeviceStatus
{
    int code = 0;
    QString description;

    bool isOk() const { return code == 0; }
};

namespace DeviceErrorCode {
constexpr int None = 0;
// No one has the device attached for receiving.
constexpr int DeviceUnavailable = 68;
// The device's owner refuses our messages. Callers may wait and send again.
constexpr int PermissionDenied = 70;
// The name is not 1 to 64 of the letters A-Z a-z, the digits, "_", "-" and ".", or is "." or "..".
constexpr int BadDeviceName = 71;
// The type text is neither DeviceType::Transmit nor DeviceType::Receive.
constexpr int BadDeviceType = 72;
// The device is not attached on this link (send and detach need it attached first).
constexpr int NotAttached = 73;
// The device directory is missing and can't be made, is a symbolic link, belongs to another
// user, or its path leaves no room for a device name.
constexpr int DirectoryUnusable = 74;
// Another live program has the device attached for receiving, or a file that is not a device
// has its name.
constexpr int DeviceBusy = 75;
// The receiver has not yet read what was sent before. Callers may wait and send again.
constexpr int QueueFull = 76;
// The message is longer than 65,536 bytes in UTF-8.
constexpr int MessageTooLong = 77;
// Anything else the system refused; the description carries its reason.
constexpr int SystemError = 78;
}

// The device link as its users see it: attach a device to send to ("type=devtx") or to receive
// on ("type=devrx"), send text to a device, detach. Messages for a receiving device arrive as
// SlinkeDeviceEvent on the thread that owns the link, one event per message, in the order sent.
//
// The three integers that AttachDevice takes are part of the call form its users speak and are
// not interpreted.
class DeviceLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual DeviceStatus AttachDevice(const QString &name, const QString &type, int a = 1,
                                      int b = 1, int c = 0)
        = 0;
    // Never waits: a message that can't be handed over at once fails.
    virtual DeviceStatus SendToDevice(const QString &name, const QString &message) = 0;
    // After it returns no more events arrive for the device.
    virtual DeviceStatus DetachDevice(const QString &name) = 0;

Q_SIGNALS:
    void SlinkeDeviceEvent(const QString &Device, const QString &Message);
};

namespace DeviceType {
inline const QString Transmit = QStringLiteral("type=devtx");
inline const QString Receive = QStringLiteral("type=devrx");
}
