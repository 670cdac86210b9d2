// SPDX-License-Identifier: MIT
#pragma once

#include <Qt>

// Virtual-key codes: the numbers by which the remote keys are known (13 Enter, 96 to 105 the
// keypad digits, 110 the keypad decimal point, and so on).
namespace KeyCodes {

constexpr int Enter = 13;
constexpr int Keypad0 = 96;
constexpr int Keypad1 = 97;
constexpr int Keypad3 = 99;
constexpr int KeypadDecimal = 110;
// A key that has no virtual-key code of its own.
constexpr int Unknown = 0;

// The code of a key as Qt reports it. Keypad keys carry Qt::KeypadModifier: with Num Lock on
// they are digits and the decimal point (96 to 105, 110); with Num Lock off they arrive as
// Insert, End, Delete and so on and take those keys' codes.
int fromQt(int qtKey, Qt::KeyboardModifiers modifiers);

}
