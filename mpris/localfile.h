// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A regular local file opened for reading, by one of two rules:
// - Access::MayWait reads as any program does, waiting for the disk or a network server as long
//   as they take: for a worker thread.
// - Access::CachedOnly takes only what the kernel holds already (the path's lookup, the file's
//   attributes, the bytes) and reads at most BudgetBytes in at most BudgetReads reads, so that an
//   event loop can call it: a file on a sleeping disk or a hung network mount, a filesystem that
//   can't tell, or a file too large to read at once fails with wouldWait() set instead. The caller
//   then does it again with MayWait where waiting harms no one.
// Either way a FIFO or a device is never opened in a way that can block, and is not read.
class LocalFile
{
public:
    enum class Access { MayWait, CachedOnly };
    // For Access::CachedOnly, what a read that isn't cached means: the caller must wait for
    // these bytes (wouldWait()), or may do without them (the read just fails).
    enum class Miss { Waits, Allowed };

    // Enough for a tag with a large cover inside, read in TagLib's small steps.
    static constexpr qint64 BudgetBytes = 16 * 1024 * 1024;
    static constexpr int BudgetReads = 4096;

    LocalFile(const QString &path, Access access);
    ~LocalFile();
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;

    // A regular file, opened.
    bool isOpen() const { return m_fd >= 0; }
    // Only for Access::CachedOnly: some of what was asked needs a wait or more than the budget;
    // whatever failed since may have failed for this reason alone.
    bool wouldWait() const { return m_wouldWait; }
    qint64 size() const { return m_size; }
    const QByteArray &path() const { return m_path; }

    // Up to length bytes at offset into data, fewer at the end of the file; -1 on failure.
    qint64 read(char *data, qint64 length, qint64 offset, Miss miss = Miss::Waits);

    // The whole file when it holds 1 to maxBytes bytes; nothing otherwise.
    std::optional<QByteArray> readAll(qint64 maxBytes);

    // Which folder a path names and when its entries last changed: a file added, removed or
    // renamed in it moves the time on, a file's contents changing do not.
    struct FolderStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 seconds = 0;
        quint32 nanoseconds = 0;
        bool operator==(const FolderStamp &other) const
        {
            return device == other.device && inode == other.inode && seconds == other.seconds
                && nanoseconds == other.nanoseconds;
        }
    };
    // The stamp of the folder at path, asked as access allows (for Access::CachedOnly, from
    // what the kernel holds, without asking a server whether it is still so); nothing when the
    // path names no folder, or the answer would need a wait.
    static std::optional<FolderStamp> folderStamp(const QString &path, Access access);

private:
    QByteArray m_path;
    Access m_access;
    qint64 m_bytesLeft = BudgetBytes;
    int m_readsLeft = BudgetReads;
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_wouldWait = false;
};
