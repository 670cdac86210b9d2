// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"

// A request of the saver's as it goes over the wire, written by the protocol's own writer: what a
// listener in the player's role hears for it.
inline QString requestText(PlayerMessages::Request::Kind kind, bool isOn = false, qint32 number = 0)
{
    return PlayerMessages::write(PlayerMessages::Request { kind, isOn, number });
}
