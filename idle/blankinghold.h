// SPDX-License-Identifier: MIT
#pragma once

// Asks the desktop not to blank the screen or lock the session while the saver shows music, and
// takes the request back.
class BlankingHold
{
public:
    virtual ~BlankingHold() = default;

    // Both may be called any number of times in any order; the latest says what is wanted.
    virtual void hold() = 0;
    virtual void release() = 0;
};
