// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// Plain checks over a picture file's bytes, made before any decoder sees them: which kind of
// picture the bytes are (whatever the file is called), and whether they hold everything the
// decoder will read. Qt's readers decode a truncated JPEG, GIF or BMP without complaint, filling
// what is missing with grey or garbage; a cover cut short must fail instead.
namespace PictureContent {

enum class Kind { Unknown, Jpeg, Gif, Bmp, Png, WebP, Wmf, Emf };

Kind sniff(const QByteArray &data);

// The most pixels a raster header may claim before anything is allocated for it (about 7000 x
// 7000): JPEG is decoded at reduced scale, but GIF and BMP need the whole source in memory.
constexpr qint64 MaxSourcePixels = 50 * 1000 * 1000;

// Whether bytes are a picture the saver's decoder takes: a JPEG, GIF, BMP, PNG or WebP whose
// header parses and claims 1 to maxPixels pixels (claimedPixels()), a WMF or EMF by its header,
// or XML whose root element is svg. A signature alone is no picture.
bool isPicture(const QByteArray &data, qint64 maxPixels = MaxSourcePixels);

// The number of pixels a JPEG, GIF, BMP, PNG or WebP header claims (a GIF's larger of its screen
// and its first image on each side; an extended WebP's canvas), read without any decoder; -1 when
// no such header can be read.
// Checked before a decoder allocates anything for the picture.
qint64 claimedPixels(Kind kind, const QByteArray &data);

// True when data, which sniff() found to be of kind, is complete: a JPEG reaches its end-of-image
// marker after at least one scan; a GIF's first image has all its data blocks; a BMP has every
// row its header promises (or, run-length encoded, reaches its end-of-bitmap code); a PNG's
// chunks all fit and reach IEND after image data; a WebP or a WMF or EMF is as long as its
// header says. Every read is bounds-checked; hostile headers give false.
bool isComplete(Kind kind, const QByteArray &data);

} // namespace PictureContent
