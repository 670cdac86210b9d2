// SPDX-License-Identifier: MIT
#pragma once

// How the saver asks velorin-picture for a picture and how the helper answers. Both ends are
// built from this header and run on the same machine.
//
// By hand:     velorin-picture <width> <height> <path>
//   width, height  decimal digits only: the size of the picture field on screen, in pixels; see
//                  isValidSize().
//   path           the file to decode, taken as it stands (never read as an option, even when
//                  it starts with '-').
//   On success the helper exits with status 0 and its standard output holds exactly one frame:
//   the header (below), then the pixels, then nothing.
//
// The saver's way:  velorin-picture --stdin --pixels-fd <n>
//   n is a descriptor the helper inherits: a memory file (memfd) of the saver's, where the pixels
//   go, so that a large picture is never copied through a pipe. The helper gets ready (loads its
//   libraries and readers), writes the one byte ReadyMark on standard output, and then reads one
//   request from standard input until its end: width, one space, height, one space, and the path,
//   every byte to the end of input (no terminator; at most MaxRequestBytes in all). The saver
//   sends its request only once it has seen the mark: until then the helper has started no
//   decode, and a newer picture can take the place of the one the saver meant to ask for. The
//   saver may size the memory file ahead of the request, for the size it expects to ask for (the
//   helper then warms up for that size and maps the file); it never shrinks it. Before it sends
//   the request it grows the file to at least pixelBytes() of the size it asks for, if need be,
//   and seals it against any change of size (so that a helper turned hostile by a file it
//   decodes can't shrink it under the saver's mapping). On success the helper writes the pixels
//   at the start of the memory file and only then the header on standard output: the header
//   says the pixels are complete. The saver takes the picture once it has the header and needs
//   nothing else from the helper, which then waits to be ended (at most AnsweredLingerMs, less if
//   the saver closes its standard output): its exit would otherwise compete with the saver's
//   paint. An end of input without a request makes the helper exit at once with
//   PictureError::BadArguments. Each helper decodes one picture in its life.
//
// The header:
//   offset  0   8 bytes  Magic, "VLRNPIC3"
//   offset  8   uint32   width, little-endian
//   offset 12   uint32   height, little-endian
//   offset 16   uint32   Layout, little-endian
// The size is the picture's: as large as fits in the size asked for with the picture's own shape
// (so one side is the side asked for, the other at most its), never more than asked in either
// side; see fitsWithin(). The pixels are width * height * 4 bytes, rows top to bottom with no
// padding, each a 32-bit value in the machine's own byte order: premultiplied ARGB (0xAARRGGBB,
// the memory layout of QImage::Format_ARGB32_Premultiplied), or with Layout::Opaque every alpha
// is 0xFF (QImage::Format_RGB32), which spares the saver blending it onto the screen.
// On failure no header is written and whatever the helper wrote is meaningless; its exit status is
// a PictureError, the reason in a number (or the helper dies from a signal, e.g. SIGXCPU at its CPU
// limit). The saver words the reason itself from that number, never from text a helper wrote: a
// one-line reason also goes to standard error, for a person running the helper by hand.

#include <QByteArray>
#include <QSize>
#include <QtEndian>

#include <cstring>
#include <optional>

// Why there is no picture. The values are the helper's exit statuses, part of the format above:
// new reasons take new numbers, and a number is never reused.
enum class PictureError : quint8 {
    None = 0,
    BadArguments = 1, // the helper's command line or its request is malformed
    Failed = 2, // the helper could not hand over the picture it decoded
    BadTargetSize = 3, // the size asked for is empty or beyond the bounds below
    Missing = 4, // no such file (or no such folder on its way)
    NoPermission = 5, // the file or a folder on its way may not be read
    Unreadable = 6, // a read error
    NotRegularFile = 7, // a directory, FIFO, device or socket: never opened for reading
    FileTooLarge = 8, // more bytes than the decoder's limit
    NotAPicture = 9, // content of no kind the helper decodes
    TooManyPixels = 10, // the header claims more pixels than the decoder's limit
    Corrupt = 11, // truncated, inconsistent, or the decoder gave up
};
constexpr int LastPictureError = 11;

// The reason in a few words, for one line of a message: the saver's and the helper's.
inline const char *pictureErrorText(PictureError error)
{
    switch (error) {
    case PictureError::None:
        return "no error";
    case PictureError::BadArguments:
        return "the decoding helper was asked wrongly";
    case PictureError::Failed:
        return "the decoding helper could not hand over the picture";
    case PictureError::BadTargetSize:
        return "the size asked for is out of range";
    case PictureError::Missing:
        return "no such file";
    case PictureError::NoPermission:
        return "no permission to read the file";
    case PictureError::Unreadable:
        return "the file cannot be read";
    case PictureError::NotRegularFile:
        return "not a regular file";
    case PictureError::FileTooLarge:
        return "the file is too large";
    case PictureError::NotAPicture:
        return "not a picture";
    case PictureError::TooManyPixels:
        return "the picture claims too many pixels";
    case PictureError::Corrupt:
        return "the picture is truncated or corrupt";
    }
    return "unknown error";
}

namespace PictureWire {

constexpr char Magic[8] = { 'V', 'L', 'R', 'N', 'P', 'I', 'C', '3' };
constexpr int HeaderBytes = 20;

enum class Layout : quint32 {
    Premultiplied = 0,
    Opaque = 1,
};

// A field larger than this on either side, or in all, is refused by both ends: it bounds what
// the saver must be ready to receive and what the helper may be asked to allocate.
constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(4096) * 4096;

// The saver's command line: StdinOption, PixelsFdOption and the descriptor's number.
constexpr char StdinOption[] = "--stdin";
constexpr char PixelsFdOption[] = "--pixels-fd";

// A request on standard input: two sides of at most five digits, two spaces and a path.
constexpr int MaxRequestBytes = 4096 + 12;

// How long a helper that answered waits for the saver to end it.
constexpr int AnsweredLingerMs = 1000;

// What a helper in --stdin mode writes once it is ready for its request.
constexpr char ReadyMark = 'R';

inline bool isValidSize(const QSize &size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= MaxSide
        && size.height() <= MaxSide && qint64(size.width()) * size.height() <= MaxPixels;
}

// Whether an answer of size can be the answer to a request for asked: never larger in either side.
inline bool fitsWithin(const QSize &size, const QSize &asked)
{
    return size.width() <= asked.width() && size.height() <= asked.height();
}

// Bytes of pixels of a picture of size (which must be valid).
inline qint64 pixelBytes(const QSize &size)
{
    return qint64(size.width()) * size.height() * 4;
}

inline QByteArray header(const QSize &size, Layout layout)
{
    QByteArray bytes(HeaderBytes, '\0');
    std::memcpy(bytes.data(), Magic, sizeof Magic);
    qToLittleEndian<quint32>(quint32(size.width()), bytes.data() + 8);
    qToLittleEndian<quint32>(quint32(size.height()), bytes.data() + 12);
    qToLittleEndian<quint32>(quint32(layout), bytes.data() + 16);
    return bytes;
}

struct Header
{
    QSize size;
    Layout layout;
};

// What a header announces, or nothing when the bytes are no header, the size is not one either
// end accepts or the layout is unknown. bytes must hold at least HeaderBytes.
inline std::optional<Header> parseHeader(const char *bytes)
{
    if (std::memcmp(bytes, Magic, sizeof Magic) != 0)
        return std::nullopt;
    const quint32 width = qFromLittleEndian<quint32>(bytes + 8);
    const quint32 height = qFromLittleEndian<quint32>(bytes + 12);
    const quint32 layout = qFromLittleEndian<quint32>(bytes + 16);
    if (width > quint32(MaxSide) || height > quint32(MaxSide) || layout > quint32(Layout::Opaque))
        return std::nullopt;
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    if (!isValidSize(size))
        return std::nullopt;
    return Header { size, Layout(layout) };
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
