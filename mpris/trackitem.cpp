// SPDX-License-Identifier: MIT
#include "trackitem.h"

namespace TrackItem {

PlayerMessages::Item fromTrack(const Track &track, const QString &picturePath)
{
    PlayerMessages::Item item;
    item.album = PlayerMessages::writableText(track.album);
    item.artist = PlayerMessages::writableText(track.artist);
    item.title = PlayerMessages::writableText(track.title);
    if (track.lengthMicroseconds)
        item.totalTime = PlayerMessages::timeText(*track.lengthMicroseconds / 1000000);
    item.picturePath = picturePath;
    return item;
}

}
