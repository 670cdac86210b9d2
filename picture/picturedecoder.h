// SPDX-License-Identifier: MIT
#pragma once

#include "picturecontent.h"
#include "picturewire.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Decoding of the picture files the saver shows: GIF, JPEG, BMP (plain or run-length encoded),
// PNG, WebP, WMF and EMF, recognised by their content whatever their names; an animated GIF or
// WebP shows its first frame. The files come from paths that
// another program sends, so everything here assumes hostile input; still, a decoder library can
// crash or spin, which is why the saver only ever runs this in velorin-picture, under limits.
// Why a decode failed is a PictureError (picturewire.h): the helper's exit status says it.

struct PictureLimits
{
    // Cover pictures are a few MiB at most; this leaves room for large scans.
    qint64 maxFileBytes = 32 * 1024 * 1024;
    // What a raster header may claim before anything is allocated for it (about 7000 x 7000).
    // JPEG is decoded at reduced scale, but GIF and BMP need the whole source in memory.
    qint64 maxSourcePixels = PictureContent::MaxSourcePixels;
};

struct DecodedPicture
{
    // The picture as large as fits in the size asked for with its shape kept (see fittedSize());
    // Format_RGB32 when it has no transparency, else Format_ARGB32_Premultiplied; null on error
    QImage image;
    PictureError error = PictureError::None;

    bool isOk() const { return error == PictureError::None; }
};

// Where a decoder may put the picture's final pixels: asked with the picture's size and format
// (RGB32 or ARGB32_Premultiplied), it answers an image of that size and format over memory of the
// caller's (any bytes per line), or a null image to have the decoder allocate its own. The image
// decodePictureData() then returns may be that one. Used where a final step of the decode can
// write its output there at no extra cost, so that the caller need not copy it afterwards.
using PictureTarget = std::function<QImage(const QSize &size, QImage::Format format)>;

// Decodes the file at path into an image of the picture as large as fits in targetSize with its
// shape kept: one side is targetSize's, the other at most its (the picture field shows the image
// as it is, centred, so decoding to that size is the final scaling). Reads only a regular file,
// opened without blocking (a FIFO never stalls the call). Everything runs in the calling thread.
DecodedPicture decodePicture(const QString &path, const QSize &targetSize,
                             const PictureLimits &limits = PictureLimits());

// The same for a file's bytes already in memory. EMF needs a QGuiApplication (Qt draws its text
// with the fonts that brings); without one an EMF fails as Corrupt.
DecodedPicture decodePictureData(const QByteArray &data, const QSize &targetSize,
                                 const PictureLimits &limits = PictureLimits(),
                                 const PictureTarget &target = PictureTarget());

// The first half of decodePicture(): reads the whole of the regular file at path into data, at
// most maxBytes. None, Missing, NoPermission, Unreadable, NotRegularFile or FileTooLarge.
PictureError readPictureFile(const QString &path, qint64 maxBytes, QByteArray *data);

// Whether decoding data needs a QGuiApplication, which costs a program several milliseconds to
// start: only for EMF.
bool needsGuiApplication(const QByteArray &data);

// The size of a picture of size when it is shown as large as fits in target with its shape kept;
// never empty, never larger than target in either side.
QSize fittedSize(const QSize &size, const QSize &target);
