// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class FolderCovers;

// What a player's URLs name, as plain functions over the URLs: the bridge reads no file itself
// (the music helper does, see MusicCover).
namespace CoverLookup {

// What an art URL names.
struct ArtSource
{
    enum class Kind { None, File, Data, Network };
    Kind kind = Kind::None;
    QString path; // for File: the local path, always absolute
};

ArtSource resolve(const QString &artUrl);

// The local file a file:// URL names; empty for any other URL, for one that names another host,
// and for one whose path is not absolute ("file:cover.jpg"), which would name a file in whatever
// folder the bridge runs in.
QString localPath(const QString &url);

// The bytes a data: URL carries; nothing for a malformed or empty one, or one larger than
// maxBytes.
std::optional<QByteArray> decodeData(const QString &url, qint64 maxBytes);

}
