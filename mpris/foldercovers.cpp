// SPDX-License-Identifier: MIT
#include "foldercovers.h"

#include <QMutexLocker>

#include <algorithm>

// Any old entry for path is dropped first, so a refused record still forgets names that are stale.
// With nowSeconds 1000, a stamp at 998 is recorded and one at 999 is not.
void FolderCovers::record(const QString &path, const LocalFile::FolderStamp &stamp,
                          const QStringList &names, qint64 nowSeconds)
{
    const QMutexLocker locker(&m_lock);
    const auto known = std::find_if(m_folders.begin(), m_folders.end(),
                                    [&path](const Folder &folder) { return folder.path == path; });
    if (known != m_folders.end())
        m_folders.erase(known);
    // A time ahead of the clock is no better known than a recent one.
    if (stamp.seconds > nowSeconds - SettleSeconds)
        return;
    // When all Capacity slots are full, the front entry, the least recently used, makes room.
    if (m_folders.size() >= size_t(Capacity))
        m_folders.erase(m_folders.begin());
    m_folders.push_back({ path, stamp, names });
}

std::optional<QStringList> FolderCovers::names(const QString &path,
                                               const LocalFile::FolderStamp &stamp)
{
    const QMutexLocker locker(&m_lock);
    const auto known = std::find_if(m_folders.begin(), m_folders.end(),
                                    [&path](const Folder &folder) { return folder.path == path; });
    if (known == m_folders.end() || !(known->stamp == stamp))
        return std::nullopt;
    // Rotating the hit to the back marks it as most recently used, so record() evicts the folders
    // asked for longest ago. The names are copied out while the lock is held.
    std::rotate(known, known + 1, m_folders.end());
    return m_folders.back().names;
}
