// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>

class SettingsStore;

// A colour as the settings store and the display keep it: a signed 32-bit value. 0x00BBGGRR is a
// direct colour (red in the low byte); a value with the high bit set names a system colour by
// the index in its low byte (0x80000005 is the window-background colour, stored as -2147483643).
namespace Colour {

constexpr qint32 system(int index)
{
    return static_cast<qint32>(0x80000000u | static_cast<quint32>(index));
}

constexpr qint32 Black = 0x00000000;
constexpr qint32 White = 0x00FFFFFF;
constexpr qint32 LightRed = 0x008080FF;
constexpr qint32 WindowBackground = system(5);
constexpr qint32 MenuText = system(7);

constexpr bool isSystem(qint32 value)
{
    return value < 0;
}

// The colour the display draws for a value. System colours (indices 0 to 30) come from the
// classic default scheme, whatever the desktop's theme; an index outside it is black.
QColor resolve(qint32 value);

// The colour halfway between two colours, channel by channel: a text dimmed toward its
// background.
QColor halfway(const QColor &from, const QColor &to);

// The direct colour value (0x00BBGGRR) of a colour; alpha is dropped.
qint32 fromColor(const QColor &color);

// Reads a stored colour: the whole decimal number in the signed 32-bit range, blanks around it
// allowed. Anything else (not a number, a fraction, out of range) gives nothing.
std::optional<qint32> parse(const QString &text);
QString toText(qint32 value);

// get("Default_color", key, fallback) read as a colour; a stored text that is not a colour reads
// as the fallback.
qint32 read(const SettingsStore &store, const QString &key, qint32 fallback);

// The design's colours: what the saver draws for each "Default_color" key while the user never
// chose one, and what the options window starts its swatches at. The one table of them.
struct DesignColour
{
    const QString *key;
    qint32 colour;
};
const std::array<DesignColour, 7> &designColours();

// The design colour of a "Default_color" key; the window-background colour for a key the
// design has none for.
qint32 designColour(const QString &key);

}
