// SPDX-License-Identifier: MIT
#pragma once

// Helpers shared by the device link tests: raw sockets that speak (or break) the device wire
// format without the link, the path of velorin-link, and environment variables restored on scope
// exit.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace DeviceLinkTest {

// A private folder in /tmp whatever $TMPDIR says: a device folder in it, plus "/" and the longest
// name, must fit a socket address, which a longer temporary folder would leave no room for.
class ShortTempDir : public QTemporaryDir
{
public:
    ShortTempDir()
        : QTemporaryDir(QStringLiteral("/tmp/vl-XXXXXX"))
    { }
};

inline sockaddr_un address(const QString &path)
{
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(addr.sun_path, bytes.constData(),
                std::min(size_t(bytes.size()), sizeof addr.sun_path - 1));
    return addr;
}

// Sends bytes as one datagram to the socket at path, as any program could. True when sent.
inline bool sendRaw(const QString &path, const QByteArray &bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_un addr = address(path);
    const ssize_t sent = ::sendto(fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    ::close(fd);
    return sent == bytes.size();
}

// Leaves a socket file at path that nobody receives on, as a crashed receiver does.
inline bool makeStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_un addr = address(path);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

inline QString velorinLinkProgram()
{
    QString dir = qEnvironmentVariable("VELORIN_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return dir + QStringLiteral("/velorin-link");
}

// Sets (or, with a null value, removes) an environment variable until the end of the scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_hadValue(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_hadValue)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_hadValue;
    QByteArray m_old;
};

} // namespace DeviceLinkTest
