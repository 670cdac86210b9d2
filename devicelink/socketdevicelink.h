// SPDX-License-Identifier: MIT
#pragma once

#include "devicelink.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <utility>

#include <sys/stat.h>

class QSocketNotifier;

// Wire format of the device link (docs/PROTOCOL.md, "Devices", says the same for other programs)
//
// Directory: all devices of a user live in one directory: $VELORIN_DEVICE_DIR when set and not
//   empty, otherwise "velorin" under the user's runtime directory: $XDG_RUNTIME_DIR, else
//   /run/user/<uid>, else a folder of the user's own (runtimedirectory.h gives the order). The
//   directory is made with mode 0700 when missing. A directory that is a symbolic link, is not a
//   directory, belongs to another user or is writable by group or others is refused. The directory
//   path plus "/" plus a name must fit a Unix socket address (107 bytes); a runtime directory too
//   long for that is passed over for the next one. A receiver keeps the directory open from its
//   attach and reaches its files through that descriptor only.
// Names: 1 to 64 of the ASCII letters, digits, "_", "-" and "."; "." and ".." are not names. A
//   name is the file name of the device in the directory, so it never leads outside it.
// Device: a Unix datagram socket (AF_UNIX, SOCK_DGRAM) bound at <directory>/<name>, mode 0600,
//   by the one program that receives on it.
// Lock: <directory>/<name>.lock, held with flock(LOCK_EX | LOCK_NB) by the receiver for as long as
//   the device is attached. A socket file whose lock nobody holds was left by a program that died
//   and is replaced by the next receiver. The receiver removes the socket file and then the lock
//   file while it still holds the lock, so a newcomer that locked a file already removed must
//   check that the path still names the file it locked, and start again if not. (As a
//   consequence a device "x.lock" and a device "x" can't be received on at the same time.)
// Message: one datagram is one message: the text in UTF-8, no terminator, at most 65,536 bytes.
//   An empty datagram is an empty message. A longer datagram is dropped. Bytes that are not valid
//   UTF-8 are read as U+FFFD replacement characters; the rest of the message is kept.
// Credentials: the receiver reads the sender's credentials with every datagram (SO_PASSCRED) and
//   drops, without a word, any datagram whose sender does not run as the receiver's own user.
// Sending: from an unbound datagram socket, never waiting. The system's answer becomes
//   the status code: no socket file or no receiver -> DeviceErrorCode::DeviceUnavailable (68),
//   no write permission on the socket file -> PermissionDenied (70), the receiver's queue is full
//   -> QueueFull. devicelink.h lists every code.

// The device link over Unix datagram sockets. Not thread-safe: use a link from the thread that
// owns it; events arrive on that thread from its event loop.
//
// A link may attach one name as both sender and receiver; attaching what is already attached
// succeeds and changes nothing. DetachDevice ends both. A receiving device stays attached until it
// is detached or the link is destroyed; events for it stop at once, also when a slot connected to
// SlinkeDeviceEvent detaches it, or destroys the link, while other messages wait to be read.
class SocketDeviceLink : public DeviceLink
{
    Q_OBJECT
public:
    // directory replaces the device directory (tests); empty means $VELORIN_DEVICE_DIR or the
    // runtime directory, looked up at the first attach.
    explicit SocketDeviceLink(const QString &directory = QString(), QObject *parent = nullptr);
    ~SocketDeviceLink() override;

    DeviceStatus AttachDevice(const QString &name, const QString &type, int a = 1, int b = 1,
                              int c = 0) override;
    DeviceStatus SendToDevice(const QString &name, const QString &message) override;
    DeviceStatus DetachDevice(const QString &name) override;

    // The process id of the program that receives on name in this link's directory (the holder
    // of its lock), or -1 when no one does or it can't be told; for saying who holds a device
    // that an attach found busy.
    qint64 receiverOf(const QString &name) const;

    // The directory this link uses, once an attach has looked it up; empty before.
    QString directory() const { return m_directory; }

    // Replaces the wall clock (nanoseconds since the epoch) that a device file's change time is
    // compared with, so that tests need not wait for a file to settle; empty: the system's.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // The most datagrams one wake-up of the event loop reads (and hands over as messages); the
    // rest wait for the next. A wake-up also ends once it has read 65,536 bytes, the longest
    // message: one long message per wake-up, or up to this many short ones.
    static constexpr int MaxDatagramsPerWakeUp = 16;

private:
    struct Device
    {
        QByteArray socketName; // file names in the device directory
        QByteArray lockName;
        // Receiving side; -1 and null when the device is attached for sending only.
        int socketFd = -1;
        int lockFd = -1;
        QSocketNotifier *notifier = nullptr;
        // Sending side: a socket connected to the device file that sendFile describes, or -1.
        // Kept from one send to the next only while the name still stands for that very file, so
        // that it reaches whoever the name reaches, as a send by path would.
        int sendFd = -1;
        struct stat sendFile = {};
    };

    DeviceStatus openDirectory();
    DeviceStatus attachReceive(const QString &name, Device *device);
    // name by value: it must outlive a slot that destroys the link, and with it the connection
    // that holds the caller's copy.
    void readPending(QString name);
    void closeReceive(Device *device);
    // Connects a new socket to the device by its path and sends bytes on it; before is what the
    // name stood for just before, or null when it named nothing.
    DeviceStatus connectSend(Device *device, const struct stat *before, const QByteArray &bytes);

    QString m_directoryOverride;
    QString m_directory;
    // The device directory, opened and checked at the first attach; every file in it is reached
    // through this descriptor, m_directoryPrefix being the same as a path for bind and connect.
    int m_directoryFd = -1;
    QByteArray m_directoryPrefix;
    QHash<QString, Device> m_devices;
    QByteArray m_receiveBuffer;
    std::function<qint64()> m_clock;
};
