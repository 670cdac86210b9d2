// SPDX-License-Identifier: MIT
#include "instancelock.h"

#include "runtimedirectory.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcStartup, "velorin.startup", QtInfoMsg)

// Close-on-exec: a program the saver starts must not inherit the claim. No following of a
// symbolic link: the lock file is ours to make, never one someone points us at.
constexpr int OpenFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

int openLock(const QByteArray &path)
{
    return ::open(path.constData(), OpenFlags, 0600);
}

// Gives a lock file that we may not open (its mode taken away) its mode back, in place: a live
// copy that holds this very file then still counts, where a new file beside it would let two
// copies run. A file of another user's in our private folder is no copy's lock; it is removed.
// True when the file can be opened again.
bool repairLock(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool isRepaired = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_uid == ::geteuid()) {
            // chmod through the descriptor's name: the file we looked at, whatever the path
            // names by now.
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            isRepaired = ::chmod(self.constData(), 0600) == 0;
        } else {
            isRepaired = ::unlink(path.constData()) == 0;
        }
    }
    ::close(fd);
    return isRepaired;
}

}

InstanceLock::InstanceLock()
{
    const RuntimeDirectory::Result runtime = RuntimeDirectory::locate();
    if (!runtime.notice.isEmpty())
        qCWarning(lcStartup, "%s", qPrintable(runtime.notice));
    if (runtime.path.isEmpty())
        m_folderProblem = runtime.problem;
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
    m_problem = m_filePath.isEmpty()
        ? QStringLiteral("cannot take the one-copy lock: %1").arg(reason)
        : QStringLiteral("cannot take the one-copy lock: %1: %2").arg(m_filePath, reason);
    qCWarning(lcStartup, "%s: running without it", qUtf8Printable(m_problem));
    return true;
}

bool InstanceLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    m_problem.clear();
    if (m_filePath.isEmpty())
        return cannotLock(m_folderProblem);
    const QByteArray path = QFile::encodeName(m_filePath);
    int fd = openLock(path);
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link is no lock any copy holds (they only ever make plain files): replace
        // it, or two copies would run side by side for as long as it stays.
        if (::unlink(path.constData()) != 0)
            return cannotLock(QString::fromLocal8Bit(std::strerror(errno)));
        fd = openLock(path);
    } else if (fd < 0 && errno == EACCES) {
        if (repairLock(path))
            fd = openLock(path);
        else
            errno = EACCES;
    }
    if (fd < 0)
        return cannotLock(QString::fromLocal8Bit(std::strerror(errno)));
    // Only a regular file is a lock; O_NONBLOCK above kept a FIFO in its place from holding the
    // start up.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return cannotLock(QStringLiteral("not a regular file"));
    }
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
