// SPDX-License-Identifier: MIT
#include "layout.h"

#include <cmath>

namespace Layout {

Factors factors(float windowWidthTwips, float windowHeightTwips)
{
    // Each factor is the window side over the design side: a window 21900 twips wide gives h = 2.
    return { windowWidthTwips / DesignWidth, windowHeightTwips / DesignHeight };
}

Geometry scale(const Geometry &design, Factors f)
{
    return { design.left * f.h, design.top * f.v, design.width * f.h, design.height * f.v,
             design.fontSize * f.v };
}

float pixelsToTwips(qreal pixels, qreal dotsPerInch)
{
    // 96 pixels at 96 dots per inch give 1440 twips, one inch.
    return float(pixels * TwipsPerInch / dotsPerInch);
}

QRect toPixels(const Geometry &g, qreal dotsPerInchX, qreal dotsPerInchY)
{
    const auto x = [dotsPerInchX](float twips) {
        return int(std::lround(twips * dotsPerInchX / TwipsPerInch));
    };
    const auto y = [dotsPerInchY](float twips) {
        return int(std::lround(twips * dotsPerInchY / TwipsPerInch));
    };
    const int left = x(g.left);
    const int top = y(g.top);
    // The right and bottom edges are rounded on their own rather than the width and height. Two
    // fields that meet at the same twip edge therefore meet at the same pixel.
    return QRect(left, top, x(g.left + g.width) - left, y(g.top + g.height) - top);
}

QRect fitInside(const QSize &picture, const QRect &field)
{
    // An empty picture or field gives an empty rectangle, so a zero size never reaches the scaling
    // below.
    if (picture.isEmpty() || field.isEmpty())
        return {};
    // A sliver of a picture still shows as one pixel rather than vanishing.
    const QSize shown = picture.scaled(field.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Integer halving centres the picture, and an odd leftover pixel goes to the right or bottom.
    // A field 100 wide with a picture 97 wide gives an offset of 1, leaving 2 on the right.
    const QPoint offset((field.width() - shown.width()) / 2, (field.height() - shown.height()) / 2);
    return QRect(field.topLeft() + offset, shown);
}

}
