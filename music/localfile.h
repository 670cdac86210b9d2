// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A regular local file opened for reading in the music helper. A FIFO or a device at the path is
// never opened in a way that can block, and is not read. Reads wait as long as the disk or a
// network server takes: the helper runs under the bridge's wall-clock limit for that.
class LocalFile
{
public:
    explicit LocalFile(const QString &path);
    ~LocalFile();
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;

    // A regular file, opened.
    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }
    // The file's last change, in nanoseconds since the epoch.
    qint64 modified() const { return m_modified; }
    const QByteArray &path() const { return m_path; }

    // Up to length bytes at offset into data, fewer at the end of the file; -1 on failure.
    qint64 read(char *data, qint64 length, qint64 offset);

    // The whole file when it holds 1 to maxBytes bytes; nothing otherwise.
    std::optional<QByteArray> readAll(qint64 maxBytes);

private:
    QByteArray m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_modified = 0;
};
