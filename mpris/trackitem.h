// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"
#include "trackdata.h"

namespace TrackItem {

// The item as the saver's messages carry it: texts made writable, the total time in whole
// seconds (empty without a length), picturePath as given.
PlayerMessages::Item fromTrack(const Track &track, const QString &picturePath);

}
