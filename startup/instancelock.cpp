// SPDX-License-Identifier: MIT
#include "instancelock.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::InstanceLock()
{
    // Qt hands out the runtime directory only when it belongs to this user with mode 0700.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!directory.isEmpty())
        m_filePath = directory + QStringLiteral("/velorin.lock");
}

InstanceLock::InstanceLock(const QString &filePath)
    : m_filePath(filePath)
{ }

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    if (m_filePath.isEmpty())
        return true;
    // Close-on-exec: a program the saver starts must not inherit the claim.
    const int fd = ::open(QFile::encodeName(m_filePath).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool isHeld = errno == EWOULDBLOCK;
        ::close(fd);
        return !isHeld;
    }
    m_fd = fd;
    return true;
}
