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
    // The lock in the per-user runtime directory.
    InstanceLock();
    explicit InstanceLock(const QString &filePath);
    ~InstanceLock();

    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process now holds the lock, or when there is nowhere to hold it (no usable
    // runtime directory): then every start runs, which beats none ever running.
    bool tryLock();

private:
    QString m_filePath;
    int m_fd = -1;
};
