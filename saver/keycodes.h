// SPDX-License-Identifier: MIT
#pragma once

#include <Qt>
#include <QtGlobal>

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
//
// nativeKeysym is the key's X keysym (QKeyEvent::nativeVirtualKey() on X11 and on Wayland, where
// it comes from the compositor's XKB keymap), 0 when unknown. A keypad keysym decides on its own:
// some platforms deliver keypad keys without Qt::KeypadModifier, as plain digits. The keysym
// already reflects Num Lock (KP_3 with it on, KP_Next with it off), so the keypad keys mean
// what they mean on X11.
int fromQt(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym = 0);

}
