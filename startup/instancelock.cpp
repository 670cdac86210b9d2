// SPDX-License-Identifier: MIT
#include "instancelock.h"

#include "runtimedirectory.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::InstanceLock()
{
    const RuntimeDirectory::Result runtime = RuntimeDirectory::locate();
    if (runtime.path.isEmpty())
        m_problem = runtime.problem;
    else
        m_filePath = runtime.path + QStringLiteral("/velorin.lock");
}

InstanceLock::InstanceLock(const QString &filePath)
    : m_filePath(filePath)
{ }

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::cannotLock(const QString &reason)
{
    m_problem = QStringLiteral("cannot take the one-copy lock: %1: %2").arg(m_filePath, reason);
    std::fprintf(stderr, "velorin: %s\n", qPrintable(m_problem));
    return true;
}

bool InstanceLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    // Already reported by the runtime folder's lookup.
    if (m_filePath.isEmpty())
        return true;
    m_problem.clear();
    const QByteArray path = QFile::encodeName(m_filePath);
    // Close-on-exec: a program the saver starts must not inherit the claim. No following of a
    // symbolic link: the lock file is ours to make, never one someone points us at.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link is no lock any copy holds (they only ever make plain files): replace
        // it, or two copies would run side by side for as long as it stays.
        if (::unlink(path.constData()) != 0)
            return cannotLock(QString::fromLocal8Bit(std::strerror(errno)));
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0)
        return cannotLock(QString::fromLocal8Bit(std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        return cannotLock(QString::fromLocal8Bit(std::strerror(error)));
    }
    m_fd = fd;
    return true;
}
