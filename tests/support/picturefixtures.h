// SPDX-License-Identifier: MIT
#pragma once

// Small real picture files of every kind the saver shows, written at test time: GIF, JPEG, BMP,
// RLE8 BMP, PNG and WebP (still and animated) by ImageMagick, RLE4 BMP byte by byte (ImageMagick
// never writes it), WMF and EMF by libUEMF through metafile-fixture (which must be built beside the
// test). Each is a top half and a bottom half of two colours, so that a decode that flips the rows
// or mixes them up shows.

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

namespace PictureFixtures {

// The animated kinds have a second frame of another colour after the two halves.
enum class Kind { Gif, Jpeg, Bmp, Rle8, Rle4, Png, WebP, AnimatedGif, AnimatedWebP, Wmf, Emf };

// Writes a picture of kind to path, size pixels (logical units for WMF and EMF), the top half
// top and the bottom half bottom. Returns an empty string on success, otherwise why it failed.
QString write(Kind kind, const QString &path, const QSize &size, const QColor &top,
              const QColor &bottom);

// Writes a size x size photo-like JPEG (ImageMagick's plasma fractal, fixed seed): what a cover
// costs to decode, unlike a flat-coloured one. Returns an empty string on success.
QString writePhotoJpeg(const QString &path, int size);

// For files written byte by byte: little-endian numbers, as the picture formats store them.
void appendLe16(QByteArray *bytes, quint16 value);
void appendLe32(QByteArray *bytes, quint32 value);

} // namespace PictureFixtures
