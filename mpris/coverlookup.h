// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include "localfile.h"

#include <optional>

class FolderCovers;

// Where a track's cover comes from, as plain functions: the bridge runs find() on its own thread
// from the cache only, and again on a worker thread when that would wait; it keeps what it finds
// only when PictureContent::isPicture() says so.
//
// The order, first found wins:
// 1. mpris:artUrl: a file:// URL (percent-decoded) or a data: URL; an http(s) URL is the
//    caller's to fetch, and nothing local is looked for then;
// 2. a picture embedded in the music file that xesam:url names (EmbeddedPicture);
// 3. cover, folder, front or album with .jpg, .jpeg, .png or .webp beside that file, in any
//    letter case, in that order of names and then of endings.
// Every file read is a regular file of at most maxBytes, opened so that a FIFO or a device
// never blocks (LocalFile); a candidate that is no picture is passed over.
namespace CoverLookup {

// What an art URL names.
struct ArtSource
{
    enum class Kind { None, File, Data, Network };
    Kind kind = Kind::None;
    QString path; // for File: the local path
};

ArtSource resolve(const QString &artUrl);

struct Found
{
    QByteArray bytes; // empty: no cover
    // Only for LocalFile::Access::CachedOnly: a step needed a wait (or a folder's listing, which
    // has no cached-only form, and that folders had no record of), so the lookup stopped there
    // and bytes mean nothing.
    bool wouldWait = false;
};

// The cover by the order above, without the network, reading files as access allows. A listing
// of the music file's folder is recorded in folders, and taken from there for
// LocalFile::Access::CachedOnly while the folder is unchanged; without folders, CachedOnly never
// looks beside the file.
Found find(const QString &artUrl, const QString &trackUrl, qint64 maxBytes,
           LocalFile::Access access, FolderCovers *folders = nullptr);

// The bytes a data: URL carries; nothing for a malformed or empty one, or one larger than
// maxBytes.
std::optional<QByteArray> decodeData(const QString &url, qint64 maxBytes);

}
