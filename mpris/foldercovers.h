// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include "localfile.h"

#include <optional>
#include <vector>

// The cover files' names found in the folders listed lately, so that a folder's next tracks
// find their cover without listing it again: a listing has no cached-only form, and the bridge's
// thread may not wait for one.
//
// A folder's names hold while its stamp (LocalFile::FolderStamp: the same folder, entries last
// changed at the same time) does; a cover added, removed or renamed since moves the time on and
// sends the caller back to listing. The contents of the files are never kept: they are read
// afresh each time.
//
// Written by the worker thread that lists, read by the bridge's thread: every call takes the one
// lock, for a few comparisons and a list's copy. The last Capacity folders asked for or recorded
// stay.
class FolderCovers
{
public:
    static constexpr int Capacity = 32;
    // A folder whose entries changed this recently is not recorded. Its time counts in the
    // kernel's coarse clock ticks, so a file added in the same tick as the listing, just after
    // it, can leave the time as it was: the folder would then look unchanged without its new
    // file for as long as nothing else changes in it.
    static constexpr qint64 SettleSeconds = 2;

    // Records the names (in the order they are tried) found in the folder at path, which had
    // this stamp before it was listed; an empty list records that it has none. Not recorded when
    // the stamp is later than SettleSeconds before nowSeconds (seconds since the epoch).
    void record(const QString &path, const LocalFile::FolderStamp &stamp, const QStringList &names,
                qint64 nowSeconds);

    // The names recorded for the folder at path, if it still has this stamp; nothing when it
    // isn't recorded or has changed since.
    std::optional<QStringList> names(const QString &path, const LocalFile::FolderStamp &stamp);

private:
    struct Folder
    {
        QString path;
        LocalFile::FolderStamp stamp;
        QStringList names;
    };

    QMutex m_lock;
    std::vector<Folder> m_folders; // the most recently used last
};
