// SPDX-License-Identifier: MIT
#include "socketdevicelink.h"

#include "runtimedirectory.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int MaxNameLength = 64;
constexpr QLatin1String DeviceFolderName("/velorin");
constexpr int MaxMessageBytes = 65536;
// Bounds the unlink race in attachReceive: each round means another program detached the device
// between our open and our flock, so running out of rounds means the name is busy.
constexpr int LockAttempts = 8;

DeviceStatus failure(int code, const QString &description)
{
    return DeviceStatus { code, description };
}

DeviceStatus systemError(const char *what, int error)
{
    return failure(DeviceErrorCode::SystemError,
                   QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                QString::fromLocal8Bit(std::strerror(error))));
}

DeviceStatus directoryError(const QByteArray &path, const QString &reason)
{
    return failure(
        DeviceErrorCode::DirectoryUnusable,
        QStringLiteral("Device directory unusable: %1: %2").arg(QFile::decodeName(path), reason));
}

bool isValidName(const QString &name)
{
    if (name.isEmpty() || name.size() > MaxNameLength || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool isAllowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-' || u == u'.';
        if (!isAllowed)
            return false;
    }
    return true;
}

// Fills addr from path; false when the path does not fit (the directory check rules that out for
// every valid name, so this only guards against misuse).
bool makeAddress(const QByteArray &path, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= int(sizeof addr->sun_path))
        return false;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return true;
}

void closeFd(int *fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// Whether two looks at a name found the same file in the same state. A file that took the
// name's place has another inode; a change of mode, owner or ACL, which decide who may send,
// shows in the mode or the owner or moves the change time.
bool isSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode
        && a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_ctim.tv_sec == b.st_ctim.tv_sec
        && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

qint64 systemClock()
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether a file last changed long enough before now (nanoseconds since the epoch) that a file
// taking its name now would show another change time, whatever the file system's clock
// granularity.
bool isSettled(const struct stat &file, qint64 now)
{
    constexpr qint64 SettledNs = 50'000'000;
    return now - (qint64(file.st_ctim.tv_sec) * 1'000'000'000 + file.st_ctim.tv_nsec) >= SettledNs;
}

// Sends on a connected socket, never waiting; 0 or the error.
int sendOn(int fd, const QByteArray &bytes)
{
    ssize_t sent;
    do {
        sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? errno : 0;
}

// The status of a send, or of the connect before it, that the system refused with error.
DeviceStatus sendFailure(int error)
{
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    // A stream socket or another kind of file under the device's name: nobody receives there.
    case EPROTOTYPE:
        return failure(DeviceErrorCode::DeviceUnavailable, QStringLiteral("Device unavailable"));
    case EACCES:
    case EPERM:
        return failure(DeviceErrorCode::PermissionDenied, QStringLiteral("Permission denied"));
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
        return failure(DeviceErrorCode::QueueFull, QStringLiteral("Device queue full"));
    case EMSGSIZE:
        return failure(DeviceErrorCode::MessageTooLong, QStringLiteral("Message too long"));
    default:
        return systemError("send", error);
    }
}

// The process that holds an flock on file, from the kernel's table of locks: lines such as
// "3: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF", the device's major and minor in hex; a
// waiter's line carries "->" and is no holder. -1 when no one holds it.
qint64 flockHolder(const struct stat &file)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray id = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(file.st_ino));
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(5) != id)
            continue;
        bool isNumber = false;
        const qint64 pid = fields.at(4).toLongLong(&isNumber);
        if (isNumber)
            return pid;
    }
    return -1;
}

} // namespace

SocketDeviceLink::SocketDeviceLink(const QString &directory, QObject *parent)
    : DeviceLink(parent)
    , m_directoryOverride(directory)
{ }

SocketDeviceLink::~SocketDeviceLink()
{
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        closeReceive(&it.value());
        closeFd(&it->sendFd);
    }
    m_devices.clear();
    closeFd(&m_directoryFd);
}

DeviceStatus SocketDeviceLink::openDirectory()
{
    // Opened once and kept: every later lookup goes through the descriptor, never through the
    // path again, so a directory renamed away and replaced by a symbolic link (possible wherever
    // its parent is writable by others) can't turn a detach into removing files elsewhere.
    if (m_directoryFd >= 0)
        return {};
    if (m_directory.isEmpty()) {
        QString path = m_directoryOverride;
        if (path.isEmpty())
            path = qEnvironmentVariable("VELORIN_DEVICE_DIR");
        if (path.isEmpty()) {
            // Room for "/velorin", "/" and the longest name.
            const RuntimeDirectory::Result runtime
                = RuntimeDirectory::locate(DeviceFolderName.size() + 1 + MaxNameLength);
            if (runtime.path.isEmpty())
                return failure(
                    DeviceErrorCode::DirectoryUnusable,
                    QStringLiteral("Device directory unusable: %1").arg(runtime.problem));
            path = runtime.path + DeviceFolderName;
        }
        m_directory = path;
    }

    const QByteArray path = QFile::encodeName(m_directory);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return directoryError(path, QString::fromLocal8Bit(std::strerror(errno)));

    // O_NOFOLLOW: a symbolic link here could send our sockets, and the files we remove as
    // stale, anywhere its maker likes. The checks then look at what was opened, not at the path.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return directoryError(path, QStringLiteral("is a symbolic link"));
        if (error == ENOTDIR)
            return directoryError(path, QStringLiteral("not a directory"));
        return directoryError(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st;
    DeviceStatus status;
    if (::fstat(fd, &st) != 0)
        status = directoryError(path, QString::fromLocal8Bit(std::strerror(errno)));
    else if (st.st_uid != ::geteuid())
        status = directoryError(path, QStringLiteral("belongs to another user"));
    // Where others may write, they may also remove our sockets and bind their own in their place.
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        status = directoryError(path, QStringLiteral("writable by others"));
    // Room for "/" and the longest name is checked here, once, so that no valid name can fail
    // later for want of space in a socket address. The sockets are reached through the
    // descriptor, but other programs reach them by this path.
    else if (path.size() + 1 + MaxNameLength >= int(sizeof(sockaddr_un::sun_path)))
        status = directoryError(path, QStringLiteral("path too long"));
    if (!status.isOk()) {
        ::close(fd);
        return status;
    }
    m_directoryFd = fd;
    // bind and connect take no directory descriptor; this path reaches the same directory through
    // it, and is short enough that no name overflows a socket address.
    m_directoryPrefix = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd) + '/';
    return {};
}

DeviceStatus SocketDeviceLink::AttachDevice(const QString &name, const QString &type, int, int, int)
{
    const bool isReceive = type == DeviceType::Receive;
    if (!isReceive && type != DeviceType::Transmit)
        return failure(DeviceErrorCode::BadDeviceType,
                       QStringLiteral("Bad device type: %1").arg(type));
    if (!isValidName(name))
        return failure(DeviceErrorCode::BadDeviceName, QStringLiteral("Bad device name"));

    // Sending needs nothing beyond the entry; receiving needs a socket of its own.
    const auto existing = m_devices.constFind(name);
    if (existing != m_devices.constEnd() && (!isReceive || existing->socketFd >= 0))
        return {};

    const DeviceStatus status = openDirectory();
    if (!status.isOk())
        return status;

    // A device attached for sending keeps its connection when it is attached for receiving too.
    Device device = existing != m_devices.constEnd() ? *existing : Device {};
    device.socketName = name.toLatin1();
    device.lockName = device.socketName + ".lock";
    if (isReceive) {
        const DeviceStatus received = attachReceive(name, &device);
        if (!received.isOk())
            return received;
    }
    m_devices.insert(name, device);
    return {};
}

DeviceStatus SocketDeviceLink::attachReceive(const QString &name, Device *device)
{
    int lockFd = -1;
    for (int attempt = 0; attempt < LockAttempts && lockFd < 0; ++attempt) {
        int fd = ::openat(m_directoryFd, device->lockName.constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return systemError("lock file", errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return failure(DeviceErrorCode::DeviceBusy, QStringLiteral("Device busy"));
            if (error == EINTR)
                continue;
            return systemError("lock file", error);
        }
        // The previous owner may have detached, removing the lock file, between our open and our
        // flock; then we hold a lock on a file nobody else will ever look at. Only a lock on the
        // file the path names now counts.
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0
            && ::fstatat(m_directoryFd, device->lockName.constData(), &named, AT_SYMLINK_NOFOLLOW)
                == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lockFd = fd;
        } else {
            ::close(fd);
        }
    }
    if (lockFd < 0)
        return failure(DeviceErrorCode::DeviceBusy, QStringLiteral("Device busy"));

    // From here on the name is ours. Whatever fails must remove the lock file while it is still
    // held, or a newcomer could lock the file we are about to remove.
    auto giveUp = [&](const DeviceStatus &status) {
        ::unlinkat(m_directoryFd, device->lockName.constData(), 0);
        ::close(lockFd);
        return status;
    };

    struct stat st;
    if (::fstatat(m_directoryFd, device->socketName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A socket is one left by a receiver that died. Anything else is not ours to remove: the
        // directory may be one the user named, holding the user's own files.
        if (!S_ISSOCK(st.st_mode))
            return giveUp(failure(DeviceErrorCode::DeviceBusy,
                                  QStringLiteral("Device busy: a file that is not a device has "
                                                 "its name")));
        if (::unlinkat(m_directoryFd, device->socketName.constData(), 0) != 0)
            return giveUp(systemError("remove stale device", errno));
    } else if (errno != ENOENT) {
        return giveUp(systemError("device file", errno));
    }

    sockaddr_un addr;
    if (!makeAddress(m_directoryPrefix + device->socketName, &addr))
        return giveUp(directoryError(m_directoryPrefix, QStringLiteral("path too long")));

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return giveUp(systemError("socket", errno));
    // Before bind: a datagram queued before this is set would arrive without credentials.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        const int error = errno;
        ::close(fd);
        return giveUp(systemError("SO_PASSCRED", error));
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int error = errno;
        ::close(fd);
        return giveUp(systemError("bind", error));
    }
    // The directory is private, so the moment between bind and chmod exposes nothing; the mode
    // still matters when the user points $VELORIN_DEVICE_DIR at a shared place.
    if (::fchmodat(m_directoryFd, device->socketName.constData(), 0600, 0) != 0) {
        const int error = errno;
        ::unlinkat(m_directoryFd, device->socketName.constData(), 0);
        ::close(fd);
        return giveUp(systemError("chmod", error));
    }

    device->socketFd = fd;
    device->lockFd = lockFd;
    device->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(device->notifier, &QSocketNotifier::activated, this,
            [this, name] { readPending(name); });
    if (m_receiveBuffer.isEmpty())
        m_receiveBuffer.resize(MaxMessageBytes);
    return {};
}

void SocketDeviceLink::readPending(QString name)
{
    QPointer<SocketDeviceLink> guard(this);
    const uid_t self = ::geteuid();
    // A bounded batch, then back to the event loop: the notifier fires again while datagrams
    // wait, and in between the loop runs input, paints and timers. A sender that keeps the queue
    // full can then slow the messages down but never hold off the rest of the program.
    // Dropped datagrams count too, so that a flood of them can't hold the loop either. Long
    // messages cost their receivers the most, so the batch also ends after one message's worth.
    qint64 bytes = 0;
    for (int datagrams = 0; datagrams < MaxDatagramsPerWakeUp && bytes < MaxMessageBytes;
         ++datagrams) {
        // Looked up again for every datagram: the previous event's slot may have detached the
        // device, and its socket is closed then.
        const auto it = m_devices.constFind(name);
        if (it == m_devices.constEnd() || it->socketFd < 0)
            return;

        iovec iov;
        iov.iov_base = m_receiveBuffer.data();
        iov.iov_len = size_t(m_receiveBuffer.size());
        // Room for the credentials only, so the kernel discards any descriptors someone passes
        // along instead of installing them here; should one arrive all the same, it is closed.
        union {
            cmsghdr align;
            char bytes[CMSG_SPACE(sizeof(ucred))];
        } control;
        msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;

        const ssize_t size = ::recvmsg(it->socketFd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += size;
        if (msg.msg_flags & MSG_TRUNC)
            continue;

        bool isOurs = false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                isOurs = cred.uid == self;
            } else if (c->cmsg_type == SCM_RIGHTS) {
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int passed;
                    std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                    ::close(passed);
                }
            }
        }
        if (!isOurs)
            continue;

        Q_EMIT SlinkeDeviceEvent(name, QString::fromUtf8(m_receiveBuffer.constData(), size));
        if (!guard)
            return;
    }
}

DeviceStatus SocketDeviceLink::SendToDevice(const QString &name, const QString &message)
{
    if (!isValidName(name))
        return failure(DeviceErrorCode::BadDeviceName, QStringLiteral("Bad device name"));
    const auto it = m_devices.find(name);
    if (it == m_devices.end())
        return failure(DeviceErrorCode::NotAttached, QStringLiteral("Device not attached"));

    const QByteArray bytes = message.toUtf8();
    if (bytes.size() > MaxMessageBytes)
        return failure(DeviceErrorCode::MessageTooLong, QStringLiteral("Message too long"));

    // Reaching the device by path means a lookup through /proc/self/fd, which costs more than the
    // rest of the send. So the socket connected through it is kept, and before each send one
    // lookup relative to the directory's descriptor checks that the name still stands for the
    // file connected to. Where it does not (the receiver made a new file, the mode or owner
    // changed, the name is gone), the connection is made again through the name as it stands:
    // every message goes where a send by path would have taken it, and the system checks the
    // permission to send wherever that could have changed.
    Device &device = it.value();
    struct stat named;
    const bool isNamed = ::fstatat(m_directoryFd, device.socketName.constData(), &named, 0) == 0;
    if (device.sendFd >= 0 && !(isNamed && isSameFile(named, device.sendFile)))
        closeFd(&device.sendFd);
    if (device.sendFd >= 0) {
        const int error = sendOn(device.sendFd, bytes);
        if (error == 0)
            return {};
        // The receiver closed its socket and left the file behind: whether anyone receives there
        // now is for a new connect to tell.
        if (error != ECONNREFUSED && error != ENOTCONN)
            return sendFailure(error);
        closeFd(&device.sendFd);
    }
    return connectSend(&device, isNamed ? &named : nullptr, bytes);
}

DeviceStatus SocketDeviceLink::connectSend(Device *device, const struct stat *before,
                                           const QByteArray &bytes)
{
    sockaddr_un addr;
    if (!makeAddress(m_directoryPrefix + device->socketName, &addr))
        return directoryError(m_directoryPrefix, QStringLiteral("path too long"));

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemError("socket", errno);
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        const int error = errno;
        ::close(fd);
        return sendFailure(error);
    }

    const int error = sendOn(fd, bytes);
    // Kept for the next send only when the name stood for the same file before the connect and
    // after it, so that the file recorded is the one connected to; and only once that file's
    // change time lies a while back: a file made in the same tick of the clock as the one it
    // replaces may get its inode number too, and would then look the same.
    struct stat after;
    if (before && error != ECONNREFUSED && error != ENOTCONN
        && ::fstatat(m_directoryFd, device->socketName.constData(), &after, 0) == 0
        && isSameFile(*before, after) && isSettled(after, m_clock ? m_clock() : systemClock())) {
        device->sendFd = fd;
        device->sendFile = after;
    } else {
        ::close(fd);
    }
    return error == 0 ? DeviceStatus {} : sendFailure(error);
}

DeviceStatus SocketDeviceLink::DetachDevice(const QString &name)
{
    if (!isValidName(name))
        return failure(DeviceErrorCode::BadDeviceName, QStringLiteral("Bad device name"));
    auto it = m_devices.find(name);
    if (it == m_devices.end())
        return failure(DeviceErrorCode::NotAttached, QStringLiteral("Device not attached"));
    closeReceive(&it.value());
    closeFd(&it->sendFd);
    m_devices.erase(it);
    return {};
}

qint64 SocketDeviceLink::receiverOf(const QString &name) const
{
    if (m_directoryFd < 0 || !isValidName(name))
        return -1;
    const QByteArray lockName = name.toLatin1() + ".lock";
    struct stat file;
    if (::fstatat(m_directoryFd, lockName.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(file.st_mode))
        return -1;
    return flockHolder(file);
}

void SocketDeviceLink::closeReceive(Device *device)
{
    if (device->notifier) {
        // Disabled at once so no further activation is queued for a descriptor we are about to
        // close; deleted later because this may run inside the notifier's own signal.
        device->notifier->setEnabled(false);
        device->notifier->deleteLater();
        device->notifier = nullptr;
    }
    if (device->socketFd < 0)
        return;
    // Both files go while the lock is still held: removing the lock file after unlocking could
    // remove one a newcomer has just locked, and two programs would then believe the name theirs.
    // Relative to the directory opened at attach, whatever its path names by now.
    ::unlinkat(m_directoryFd, device->socketName.constData(), 0);
    ::unlinkat(m_directoryFd, device->lockName.constData(), 0);
    closeFd(&device->socketFd);
    closeFd(&device->lockFd);
}
