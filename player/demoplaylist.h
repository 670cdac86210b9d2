// SPDX-License-Identifier: MIT
#pragma once

#include "covers.h"
#include "playlist.h"

#include <vector>

// The playlist velorin-player plays when it is given none: invented artists and records, whole
// CDs among single tracks, texts with "&" and letters beyond ASCII, and a cover for every item in
// each of the picture formats the saver reads. The items are short so that a demo sees them
// change within a minute.
namespace DemoPlaylist {

struct Entry
{
    PlaylistItem item; // item.picturePath empty until write() places the cover
    Covers::Design cover;
    Covers::Format format;
};

std::vector<Entry> entries();

// Writes every entry's cover into directory (which must exist) and returns the playlist naming
// them; or an error when a cover can't be written.
PlaylistResult write(const QString &directory);

}
