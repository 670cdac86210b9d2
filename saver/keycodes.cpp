// SPDX-License-Identifier: MIT
#include "keycodes.h"

namespace KeyCodes {

namespace {

struct Entry
{
    int qtKey;
    int code;
};

// Consulted only for keys carrying Qt::KeypadModifier, so Key_Comma maps to 110 here but to 188
// through OtherKeys.
constexpr Entry KeypadKeys[] = {
    { Qt::Key_Asterisk, 106 }, { Qt::Key_Plus, 107 },  { Qt::Key_Minus, 109 },
    { Qt::Key_Period, 110 },   { Qt::Key_Comma, 110 }, { Qt::Key_Slash, 111 },
};

constexpr Entry OtherKeys[] = {
    { Qt::Key_Backspace, 8 },      { Qt::Key_Tab, 9 },           { Qt::Key_Backtab, 9 },
    { Qt::Key_Clear, 12 },         { Qt::Key_Return, 13 },       { Qt::Key_Enter, 13 },
    { Qt::Key_Shift, 16 },         { Qt::Key_Control, 17 },      { Qt::Key_Alt, 18 },
    { Qt::Key_AltGr, 18 },         { Qt::Key_Pause, 19 },        { Qt::Key_CapsLock, 20 },
    { Qt::Key_Escape, 27 },        { Qt::Key_Space, 32 },        { Qt::Key_PageUp, 33 },
    { Qt::Key_PageDown, 34 },      { Qt::Key_End, 35 },          { Qt::Key_Home, 36 },
    { Qt::Key_Left, 37 },          { Qt::Key_Up, 38 },           { Qt::Key_Right, 39 },
    { Qt::Key_Down, 40 },          { Qt::Key_Select, 41 },       { Qt::Key_Printer, 42 },
    { Qt::Key_Execute, 43 },       { Qt::Key_Print, 44 },        { Qt::Key_Insert, 45 },
    { Qt::Key_Delete, 46 },        { Qt::Key_Help, 47 },         { Qt::Key_Meta, 91 },
    { Qt::Key_Super_L, 91 },       { Qt::Key_Super_R, 92 },      { Qt::Key_Menu, 93 },
    { Qt::Key_Sleep, 95 },         { Qt::Key_NumLock, 144 },     { Qt::Key_ScrollLock, 145 },
    { Qt::Key_Semicolon, 186 },    { Qt::Key_Equal, 187 },       { Qt::Key_Comma, 188 },
    { Qt::Key_Minus, 189 },        { Qt::Key_Period, 190 },      { Qt::Key_Slash, 191 },
    { Qt::Key_QuoteLeft, 192 },    { Qt::Key_BracketLeft, 219 }, { Qt::Key_Backslash, 220 },
    { Qt::Key_BracketRight, 221 }, { Qt::Key_Apostrophe, 222 },
};

// XKB keysyms of the keypad (keysymdef values). The Num-Lock-off keysyms (KP_Insert, KP_End,
// ...) are not here: they take the codes of the keys they stand for, as Qt reports them.
constexpr quint32 KeysymKeypad0 = 0xffb0;
constexpr quint32 KeysymKeypad9 = 0xffb9;
struct KeysymEntry
{
    quint32 keysym;
    int code;
};

// Separator and Decimal both map to KeypadDecimal, so either keysym yields 110.
constexpr KeysymEntry KeypadKeysyms[] = {
    { 0xff8d, Enter }, // KP_Enter
    { 0xffaa, 106 }, // KP_Multiply
    { 0xffab, 107 }, // KP_Add
    { 0xffac, KeypadDecimal }, // KP_Separator: the decimal key in locales that write a comma
    { 0xffad, 109 }, // KP_Subtract
    { 0xffae, KeypadDecimal }, // KP_Decimal
    { 0xffaf, 111 }, // KP_Divide
};

// Linear search where the first match wins; a key absent from the table gives Unknown.
template<std::size_t N> int lookUp(const Entry (&table)[N], int qtKey)
{
    for (const Entry &entry : table) {
        if (entry.qtKey == qtKey)
            return entry.code;
    }
    return Unknown;
}

}

int fromQt(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym)
{
    // A keypad digit keysym decides before anything else: 0xffb3 gives 96 + 3 = 99 even without
    // the keypad modifier.
    if (nativeKeysym >= KeysymKeypad0 && nativeKeysym <= KeysymKeypad9)
        return Keypad0 + int(nativeKeysym - KeysymKeypad0);
    // Other keypad keysyms come next; a keysym of 0 or any non-keypad one matches nothing here and
    // falls through to the Qt key.
    for (const KeysymEntry &entry : KeypadKeysyms) {
        if (entry.keysym == nativeKeysym)
            return entry.code;
    }
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        // With the modifier, Qt::Key_7 becomes 96 + 7 = 103.
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return Keypad0 + (qtKey - Qt::Key_0);
        // A keypad key missing from KeypadKeys, such as Insert with Num Lock off, falls through
        // and takes its ordinary code below (45).
        if (const int code = lookUp(KeypadKeys, qtKey); code != Unknown)
            return code;
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return 48 + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return 65 + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 112 + (qtKey - Qt::Key_F1);
    // Anything left goes to OtherKeys, which returns Unknown for keys with no code.
    return lookUp(OtherKeys, qtKey);
}

}
