// SPDX-License-Identifier: MIT
#pragma once

// How the saver asks velorin-picture for a picture and how the helper answers. Both ends are
// built from this header and run on the same machine.
//
// Invocation:  velorin-picture <width> <height> <path>
//   width, height  decimal digits only: the size of the picture field on screen, in pixels; see
//                  isValidSize().
//   path           the file to decode, taken as it stands (never read as an option, even when
//                  it starts with '-').
// or:          velorin-picture --stdin
//   The helper gets ready (loads its libraries and readers) and then reads one request from
//   standard input until its end: width, one space, height, one space, and the path, every byte
//   to the end of input (no terminator; at most MaxRequestBytes in all). This is how the saver
//   runs it, started ahead of need so that the start is off the picture's path; an end of input
//   without a request makes the helper exit at once with ExitBadArguments.
//
// On success the helper exits with status 0 and its standard output holds exactly one frame:
//   offset  0   8 bytes  Magic, "VLRNPIC1"
//   offset  8   uint32   width, little-endian; always the width that was asked for
//   offset 12   uint32   height, little-endian; always the height that was asked for
//   offset 16   width * height * 4 bytes: the pixels, rows top to bottom with no padding, each a
//               32-bit premultiplied ARGB value (0xAARRGGBB) in the machine's own byte order,
//               which is the memory layout of QImage::Format_ARGB32_Premultiplied.
// Nothing follows the pixels. On failure the exit status is ExitBadArguments or ExitNoPicture
// (or the helper dies from a signal, e.g. at its CPU limit) and whatever it wrote is meaningless;
// a one-line reason goes to standard error for a person running the helper by hand.

#include <QByteArray>
#include <QSize>
#include <QtEndian>

#include <cstring>
#include <optional>

namespace PictureWire {

constexpr char Magic[8] = { 'V', 'L', 'R', 'N', 'P', 'I', 'C', '1' };
constexpr int HeaderBytes = 16;

// A field larger than this on either side, or in all, is refused by both ends: it bounds what
// the saver must be ready to receive and what the helper may be asked to allocate.
constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(4096) * 4096;

// A request on standard input: two sides of at most five digits, two spaces and a path.
constexpr int MaxRequestBytes = 4096 + 12;

constexpr int ExitBadArguments = 1;
constexpr int ExitNoPicture = 2;

inline bool isValidSize(const QSize &size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= MaxSide
        && size.height() <= MaxSide && qint64(size.width()) * size.height() <= MaxPixels;
}

// Bytes of pixels that follow the header for a picture of size (which must be valid).
inline qint64 pixelBytes(const QSize &size)
{
    return qint64(size.width()) * size.height() * 4;
}

inline QByteArray header(const QSize &size)
{
    QByteArray bytes(HeaderBytes, '\0');
    std::memcpy(bytes.data(), Magic, sizeof Magic);
    qToLittleEndian<quint32>(quint32(size.width()), bytes.data() + 8);
    qToLittleEndian<quint32>(quint32(size.height()), bytes.data() + 12);
    return bytes;
}

// The size a header announces, or nothing when the bytes are no header or the size is not one
// either end accepts. bytes must hold at least HeaderBytes.
inline std::optional<QSize> parseHeader(const char *bytes)
{
    if (std::memcmp(bytes, Magic, sizeof Magic) != 0)
        return std::nullopt;
    const quint32 width = qFromLittleEndian<quint32>(bytes + 8);
    const quint32 height = qFromLittleEndian<quint32>(bytes + 12);
    if (width > quint32(MaxSide) || height > quint32(MaxSide))
        return std::nullopt;
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    if (!isValidSize(size))
        return std::nullopt;
    return size;
}

struct Request
{
    QByteArray width; // the texts as sent; the helper checks them as it checks its arguments
    QByteArray height;
    QByteArray path;
};

inline QByteArray request(const QSize &size, const QByteArray &path)
{
    return QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height()) + ' ' + path;
}

// Splits a request at its first two spaces; nothing when it has fewer, or the path is empty or
// holds a NUL byte.
inline std::optional<Request> parseRequest(const QByteArray &bytes)
{
    const qsizetype first = bytes.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : bytes.indexOf(' ', first + 1);
    // A NUL would end the path early on its way to the system: refused, not cut.
    if (second < 0 || second + 1 >= bytes.size() || bytes.indexOf('\0', second + 1) >= 0)
        return std::nullopt;
    return Request { bytes.left(first), bytes.mid(first + 1, second - first - 1),
                     bytes.mid(second + 1) };
}

} // namespace PictureWire
