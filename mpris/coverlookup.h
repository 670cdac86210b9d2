// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where a track's cover comes from, as plain functions: the bridge runs find() on a worker
// thread, since it reads local files, and keeps what it finds only when isPicture() says so.
//
// The order, first found wins:
// 1. mpris:artUrl: a file:// URL (percent-decoded) or a data: URL; an http(s) URL is the
//    caller's to fetch, and nothing local is looked for then;
// 2. a picture embedded in the music file that xesam:url names (EmbeddedPicture);
// 3. cover, folder, front or album with .jpg, .jpeg, .png or .webp beside that file, in any
//    letter case, in that order of names and then of endings.
// Every file read is a regular file of at most maxBytes, opened so that a FIFO or a device
// never blocks; a candidate that is no picture is passed over.
namespace CoverLookup {

// What an art URL names.
struct ArtSource
{
    enum class Kind { None, File, Data, Network };
    Kind kind = Kind::None;
    QString path; // for File: the local path
};

ArtSource resolve(const QString &artUrl);

// The bytes of the regular file at path, at most maxBytes of them; nothing for anything else
// (missing, a FIFO, a device, a folder, empty or too large).
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes);

// A cover file beside the music file at trackPath (steps 3 above); empty when none is.
QByteArray pictureBeside(const QString &trackPath, qint64 maxBytes);

// The cover by the order above, without the network; empty when none is found.
QByteArray find(const QString &artUrl, const QString &trackUrl, qint64 maxBytes);

// Whether bytes are a picture the saver's decoder takes: by the magic bytes of its formats, or
// XML whose root element is svg.
bool isPicture(const QByteArray &bytes);

// The bytes a data: URL carries; nothing for a malformed or empty one, or one larger than
// maxBytes.
std::optional<QByteArray> decodeData(const QString &url, qint64 maxBytes);

}
