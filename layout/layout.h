// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>

// Designs are laid out in twips (1/1440 inch). The saver's canvas is 10950 x 8610 twips and is
// scaled to the real screen when its window is activated. These are plain functions over values
// so that the scaling can be checked without a window.
namespace Layout {

constexpr float TwipsPerInch = 1440.0f;
constexpr float DesignWidth = 10950.0f;
constexpr float DesignHeight = 8610.0f;

// A field's place in twips and its font size in points. Single precision, as the design values
// and the scale factors are kept.
struct Geometry
{
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
    float fontSize = 0;

    friend bool operator==(const Geometry &a, const Geometry &b)
    {
        return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height
            && a.fontSize == b.fontSize;
    }
};

// Horizontal and vertical factors from a window size in twips to the design canvas.
struct Factors
{
    float h = 1;
    float v = 1;
};
Factors factors(float windowWidthTwips, float windowHeightTwips);

// Every coordinate and size multiplied by its factor; the font size follows the vertical factor
// alone, so text keeps its place in the line height whatever the screen's aspect.
Geometry scale(const Geometry &design, Factors f);

float pixelsToTwips(qreal pixels, qreal dotsPerInch);
// The pixel rectangle of a geometry, each edge rounded to the nearest pixel so that fields that
// touch in twips still touch on screen.
QRect toPixels(const Geometry &g, qreal dotsPerInchX, qreal dotsPerInchY);

// Where a picture of the given size shows in a field: as large as fits inside it with its own
// shape kept, centred. An empty picture or field gives an empty rectangle.
QRect fitInside(const QSize &picture, const QRect &field);

}
