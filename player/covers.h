// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPolygon>
#include <QString>

#include <vector>

// Cover pictures for the built-in demo playlist, drawn from flat shapes so that a raster file and
// a vector file of one design show the same picture, and written in the picture formats the saver
// reads. No text is drawn: fonts would need a GUI application, and a player has none.
namespace Covers {

// Designs are drawn on a Size x Size square; raster files have that many pixels.
constexpr int Size = 400;

struct Shape
{
    enum class Kind { Rectangle, Ellipse, Polygon };
    Kind kind = Kind::Rectangle;
    QColor colour;
    // Rectangle and Ellipse: the top-left corner and the bottom-right corner, the latter just
    // outside the shape. Polygon: its corners, at least three.
    QPolygon points;
};

struct Design
{
    QColor top; // the background runs from top to bottom
    QColor bottom;
    std::vector<Shape> shapes; // painted in order over the background
};

enum class Format {
    Jpeg,
    Bmp, // 24-bit, uncompressed
    Rle8Bmp, // 8-bit palette, run-length encoded
    Gif, // 8-bit palette
    Wmf, // placeable Windows metafile
    Emf, // enhanced metafile
};

// The design as pixels, size x size. The background is a smooth gradient here; the metafiles
// draw it as horizontal bands.
QImage paint(const Design &design, int size = Size);

// The bytes of a file of format showing design; empty when Qt can't write the format (JPEG and
// BMP go through Qt's writers, the others are written here byte by byte).
QByteArray encode(Format format, const Design &design);

// Writes encode(format, design) to path. Returns an empty string on success, otherwise why not.
QString write(Format format, const Design &design, const QString &path);

}
