// SPDX-License-Identifier: MIT
#pragma once

#include "layout.h"
#include "playermessages.h"

#include <QFont>
#include <QString>

#include <array>

// The saver's design as data: where each field sits on the 10950 x 8610 twip canvas, its font
// size, alignment and colour key. The colours themselves are the design colours of the settings
// (Colour::designColours()), the one table the options window starts from too. Velorin builds its
// fields from this and scales it to the screen; nothing here knows a window.
namespace SaverDesign {

struct TextFieldDesign
{
    const char *name; // the field's object name
    Layout::Geometry geometry;
    Qt::Alignment alignment;
    bool isWrapped; // long texts go on to a second line
    const QString *colourKey; // its fore colour in "Default_color"
};

// The text fields, in PlayerMessages::Field order (Title, Album, Artist, Time, TotalTime,
// NextUp), which is also the order the colours are applied.
const std::array<TextFieldDesign, 6> &textFields();
const TextFieldDesign &textField(PlayerMessages::Field field);

// The picture field, CDImage.
constexpr Layout::Geometry Picture = { 3000, 2400, 5175, 4455, 0 };

// The fore colour a field starts with, and the background every field and the window start
// with, before the stored colours apply.
qint32 foreColour(PlayerMessages::Field field);
qint32 background();

// The display face at a size in points. Where it is not installed, a heavy sans face keeps the
// look of the design better than whatever regular face fontconfig would pick in its place.
QFont displayFont(float pointSize);

}
