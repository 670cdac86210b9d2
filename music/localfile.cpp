// SPDX-License-Identifier: MIT
#include "localfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LocalFile::LocalFile(const QString &path)
    : m_path(QFile::encodeName(path))
{
    // Non-blocking, so that a FIFO at the path does not hang the reader.
    const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info = {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        m_fd = fd;
        m_size = qint64(info.st_size);
        m_modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

LocalFile::~LocalFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 LocalFile::read(char *data, qint64 length, qint64 offset)
{
    if (m_fd < 0 || length < 0 || offset < 0)
        return -1;
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_fd, data + done, size_t(length - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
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
