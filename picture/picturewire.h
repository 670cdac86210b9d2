// SPDX-License-Identifier: MIT
#pragma once

// How the saver asks velorin-picture for pictures and how the helper answers. Both ends are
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
// The saver's way:  velorin-picture --stdin --pixels-fds <n>[,<n>...]
//   Each n is a descriptor the helper inherits, at most MaxBuffers of them: the buffers, memory
//   files (memfd) of the saver's where the pixels go, so that a large picture is never copied
//   through a pipe. Buffer i is the i-th descriptor of the list. The helper gets ready (loads its
//   libraries), writes the one byte ReadyMark on standard output, and then serves
//   requests on standard input one at a time, at most MaxPicturesPerHelper in its life. A request
//   is one line, the buffer's number, the width, the height and the path's length in bytes, each
//   in decimal digits and separated by one space, ended by a line feed (at most MaxRequestLine
//   bytes with it); then the path, exactly that many bytes (1 to MaxPathBytes, no NUL). The saver
//   sends a request only once it has seen the mark or the answer to the one before: until then
//   the helper has started no decode, and a newer picture can take the place of the one the saver
//   meant to ask for.
//
//   The saver names a buffer that nothing of its own shows any more: the helper writes only to
//   the buffer named in the request it serves, so a picture on screen stays as it is while the
//   next one is decoded. The saver mostly asks for the lowest-numbered free buffer, which the
//   helper may use to map a buffer ahead of need (mapping changes nothing in it); any other it
//   names is served all the same. The saver may size a
//   buffer ahead of a request for the size it expects to ask for (the helper then warms up for
//   that size and maps buffer 0); it seals each against shrinking and never shrinks one. Before
//   it sends a request it grows the buffer to at least pixelBytes() of the size it asks for, if
//   need be. On success the helper writes the pixels at the start of the buffer and only then the
//   header on standard output: the header says the pixels are complete. The saver takes the
//   picture once it has the header, and the helper waits for its next request. An end of input
//   ends the helper: with status 0 after a picture, with PictureError::BadArguments before the
//   first. After its MaxPicturesPerHelper-th answer the helper reads no more: it waits to be ended
//   (at most AnsweredLingerMs, less if the saver closes its standard output), since its exit would
//   otherwise compete with the saver's paint. A helper that fails does not serve again: it exits.
//
// The header:
//   offset  0   8 bytes  Magic, "VLRNPIC4"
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
#include <QList>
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

constexpr char Magic[8] = { 'V', 'L', 'R', 'N', 'P', 'I', 'C', '4' };
constexpr int HeaderBytes = 20;

enum class Layout : quint32 {
    Premultiplied = 0,
    Opaque = 1,
};

// A field larger than this on either side, or in all, is refused by both ends: it bounds what
// the saver must be ready to receive and what the helper may be asked to allocate.
constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = qint64(4096) * 4096;

// The saver's command line: StdinOption, PixelsFdsOption and the descriptors, comma-separated.
constexpr char StdinOption[] = "--stdin";
constexpr char PixelsFdsOption[] = "--pixels-fds";

// Buffers a helper may be given.
constexpr int MaxBuffers = 4;

// Pictures a helper decodes before it retires. A hostile file that takes a helper over can at
// worst spoil the pictures decoded after it in the same run; this bounds the run.
constexpr int MaxPicturesPerHelper = 32;

// A request's line: four numbers of at most five digits, three spaces and the line feed.
constexpr int MaxRequestLine = 4 * 5 + 4;
constexpr int MaxPathBytes = 4096;

// How long a helper that answered its last picture waits for the saver to end it.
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

// A request's line, as the helper reads it; the sides are checked as the helper checks its
// arguments, against isValidSize().
struct Request
{
    int buffer = 0;
    QSize size;
    int pathBytes = 0;
};

// The line of a request for the picture at path decoded to about size, into buffer; the path's
// bytes follow it. path must not be empty.
inline QByteArray requestLine(int buffer, const QSize &size, const QByteArray &path)
{
    return QByteArray::number(buffer) + ' ' + QByteArray::number(size.width()) + ' '
        + QByteArray::number(size.height()) + ' ' + QByteArray::number(path.size()) + '\n';
}

// Whether path can be sent in a request: not empty, at most MaxPathBytes, no NUL (which would end
// it early on its way to the system: refused, not cut).
inline bool isValidPath(const QByteArray &path)
{
    return !path.isEmpty() && path.size() <= MaxPathBytes && !path.contains('\0');
}

// Reads a request's line without its line feed: four numbers of decimal digits only, separated
// by single spaces; nothing when it is malformed, the buffer is not below buffers or the path's
// length is out of range. The size is not checked here.
inline std::optional<Request> parseRequestLine(const QByteArray &line, int buffers)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4)
        return std::nullopt;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        const QByteArray &field = fields.at(i);
        if (field.isEmpty() || field.size() > 5)
            return std::nullopt;
        for (const char c : field) {
            if (c < '0' || c > '9')
                return std::nullopt;
            numbers[i] = numbers[i] * 10 + (c - '0');
        }
    }
    if (numbers[0] >= buffers || numbers[3] < 1 || numbers[3] > MaxPathBytes)
        return std::nullopt;
    return Request { numbers[0], QSize(numbers[1], numbers[2]), numbers[3] };
}

} // namespace PictureWire
