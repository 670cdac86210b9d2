// SPDX-License-Identifier: MIT
#include "localfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int OpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Opens path only if every step of its lookup is in the kernel's caches (a network filesystem's
// names need asking the server again, and so fail too): EAGAIN otherwise. A kernel older than 5.12
// doesn't know the rule and refuses it, which counts as a wait as well.
int openCached(const QByteArray &path, bool *wouldWait, int flags = OpenFlags)
{
    open_how how = {};
    how.flags = flags;
    how.resolve = RESOLVE_CACHED;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    if (fd < 0)
        *wouldWait = errno == EAGAIN || errno == ENOSYS || errno == EINVAL || errno == E2BIG;
    return int(fd);
}

}

LocalFile::LocalFile(const QString &path, Access access)
    : m_path(QFile::encodeName(path))
    , m_access(access)
{
    int fd = -1;
    bool isRegular = false;
    if (access == Access::CachedOnly) {
        fd = openCached(m_path, &m_wouldWait);
        // What the kernel knows of the file, without asking a server whether it is still so.
        struct statx info = {};
        if (fd >= 0) {
            if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &info)
                == 0) {
                isRegular = S_ISREG(info.stx_mode);
                m_size = qint64(info.stx_size);
            } else {
                // No answer about the file: the worker asks again.
                m_wouldWait = true;
            }
        }
    } else {
        // Non-blocking, so that a FIFO at the path does not hang the reader.
        fd = ::open(m_path.constData(), OpenFlags);
        struct stat info = {};
        if (fd >= 0 && ::fstat(fd, &info) == 0) {
            isRegular = S_ISREG(info.st_mode);
            m_size = qint64(info.st_size);
        }
    }
    if (isRegular)
        m_fd = fd;
    else if (fd >= 0)
        ::close(fd);
}

LocalFile::~LocalFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 LocalFile::read(char *data, qint64 length, qint64 offset, Miss miss)
{
    if (m_fd < 0 || length < 0 || offset < 0)
        return -1;
    qint64 done = 0;
    while (done < length) {
        iovec part = { data + done, size_t(length - done) };
        ssize_t got = 0;
        if (m_access == Access::CachedOnly) {
            if (m_readsLeft <= 0 || m_bytesLeft < length - done) {
                m_wouldWait = true;
                return -1;
            }
            --m_readsLeft;
            // Pages not in the cache fail with EAGAIN, and start the kernel reading ahead for the
            // worker that takes over; a filesystem that can't read without waiting says
            // EOPNOTSUPP. A short read is what was cached: the rest is asked again.
            got = ::preadv2(m_fd, &part, 1, offset + done, RWF_NOWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EOPNOTSUPP)) {
                m_wouldWait = m_wouldWait || miss == Miss::Waits;
                return -1;
            }
            if (got > 0)
                m_bytesLeft -= got;
        } else {
            got = ::pread(m_fd, part.iov_base, part.iov_len, offset + done);
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::optional<QByteArray> LocalFile::readAll(qint64 maxBytes)
{
    if (m_size <= 0 || m_size > maxBytes)
        return std::nullopt;
    // As long as the file was when opened: one that grows meanwhile stays within maxBytes.
    QByteArray bytes(qsizetype(m_size), Qt::Uninitialized);
    const qint64 got = read(bytes.data(), m_size, 0);
    if (got <= 0)
        return std::nullopt;
    bytes.truncate(qsizetype(got));
    return bytes;
}

std::optional<LocalFile::FolderStamp> LocalFile::folderStamp(const QString &path, Access access)
{
    const QByteArray name = QFile::encodeName(path);
    struct statx info = {};
    constexpr unsigned int Wanted = STATX_TYPE | STATX_INO | STATX_MTIME;
    if (access == Access::CachedOnly) {
        // Opened for its attributes only (O_PATH reads nothing), so that the lookup is cached-only
        // as well: a statx by path would walk it as slowly as the disk does.
        bool wouldWait = false;
        const int fd = openCached(name, &wouldWait, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        const int done = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, Wanted, &info);
        ::close(fd);
        if (done != 0)
            return std::nullopt;
    } else if (::statx(AT_FDCWD, name.constData(), AT_STATX_SYNC_AS_STAT, Wanted, &info) != 0) {
        return std::nullopt;
    }
    if ((info.stx_mask & Wanted) != Wanted || !S_ISDIR(info.stx_mode))
        return std::nullopt;
    FolderStamp stamp;
    stamp.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    stamp.inode = info.stx_ino;
    stamp.seconds = info.stx_mtime.tv_sec;
    stamp.nanoseconds = info.stx_mtime.tv_nsec;
    return stamp;
}
