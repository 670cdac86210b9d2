// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// "Is another copy running?": an exclusive lock on a file in the per-user runtime directory, held
// for the life of the process. The kernel drops the lock when its process ends however it ends,
// so a copy that crashed never blocks the next start, and no process ID can be mistaken for a
// live one. The file itself stays; only its lock means anything.
class InstanceLock
{
public:
    // The lock in the per-user runtime directory (runtimedirectory.h).
    InstanceLock();
    explicit InstanceLock(const QString &filePath);
    ~InstanceLock();

    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // False only when a live copy holds the lock: the lock fails closed. A lock file of ours
    // that can't be opened (its mode taken away) gets its mode back in place, and a symbolic
    // link in its place is replaced, so neither lets a second copy run. When the lock can't be
    // taken for any other reason (no private runtime folder, a read-only or full file system)
    // this start runs, which beats none ever running, and problem() says why; that reason also
    // goes to standard error as one line on the velorin.startup logging category.
    bool tryLock();

    // Why the last tryLock() could not take the lock; empty when it took it or a copy holds it.
    QString problem() const { return m_problem; }

private:
    bool cannotLock(const QString &reason);

    QString m_filePath;
    QString m_folderProblem;
    QString m_problem;
    int m_fd = -1;
};
