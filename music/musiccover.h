// SPDX-License-Identifier: MIT
#pragma once

#include "musicwire.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Where a track's cover comes from, for the music helper, first found wins:
// 1. the picture file the player named (its art URL's path);
// 2. a picture embedded in the music file (EmbeddedPicture);
// 3. cover, folder, front or album with .jpg, .jpeg, .png or .webp beside the music file, in any
//    letter case, in that order of names and then of endings.
// Every file read is a regular file of at most maxBytes, opened so that a FIFO or a device never
// blocks (LocalFile); a candidate that is no picture (PictureContent::isPicture) is passed over.
namespace MusicCover {

struct Found
{
    QByteArray bytes; // empty: no cover
    QString reason; // when there is none, why in a few words
};

// Told of the two named files (the art file, the music file), so that what a crash or a hang is
// blamed on is known outside: opening as a file is about to be opened, opened once it is open.
// Either returns false to leave the file unread, as if it weren't there.
struct Watch
{
    std::function<bool(MusicWire::File)> opening;
    std::function<bool(MusicWire::File, const MusicWire::Stamp &)> opened;
};

// The cover by the order above; artPath and trackPath may be empty.
Found find(const QString &artPath, const QString &trackPath, qint64 maxBytes,
           const Watch &watch = {});

} // namespace MusicCover
