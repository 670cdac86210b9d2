// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <limits>
#include <optional>

// How the bridge and velorin-music, its music helper, talk: written once here, read by both.
//
// Invocation: velorin-music --max-bytes N   (the cover cap, 1 to MaxCoverBytes)
// The helper then serves requests from standard input, one at a time, up to MaxFilesPerHelper,
// and exits 0 at the end of input or after its last answer.
//
// Request, bridge to helper: one line, then the two paths' bytes (either may be empty):
//   "<art path bytes> <track path bytes> <art mark> <track mark>\n" <art path> <track path>
// The art path is a picture file the player named; the track path is the music file, whose tags
// and whose folder's cover file are read. A mark says what the bridge remembers of a path:
//   "-"              nothing: read it;
//   "*"              it held a helper before it could even be looked at: leave it unread;
//   "<size>:<mtime>" it crashed or held a helper as this file (bytes, modification time in
//                    nanoseconds): leave it unread while it is still that file.
//
// Answer, helper to bridge: progress lines, then one end.
//   "open art\n", "open track\n"  about to open that file: a crash or a hang from here on is
//                                 the file's doing;
//   "stat <size> <mtime>\n"       the file just opened, as a mark would name it;
//   "cover <n>\n" <n bytes>       the end: the picture's bytes, 1 to the cap;
//   "none <reason>\n"             the end: no cover, and why in a few words.
// Nothing follows an end until the next request.
namespace MusicWire {

constexpr char MaxBytesOption[] = "--max-bytes";
constexpr qint64 MaxCoverBytes = 64 * 1024 * 1024;
constexpr int MaxFilesPerHelper = 64;
constexpr qsizetype MaxPathBytes = 4096;
constexpr qsizetype MaxLineBytes = 128;

enum class File { Art, Track };

// A file as the bridge remembers it.
struct Stamp
{
    qint64 size = 0;
    qint64 modified = 0;
    bool operator==(const Stamp &other) const
    {
        return size == other.size && modified == other.modified;
    }
};

struct Mark
{
    enum class Kind { Read, Skip, SkipIfSame };
    Kind kind = Kind::Read;
    Stamp stamp; // for SkipIfSame
};

struct Request
{
    QByteArray artPath;
    QByteArray trackPath;
    Mark artMark;
    Mark trackMark;
};

inline QByteArray fileName(File file)
{
    return file == File::Art ? QByteArrayLiteral("art") : QByteArrayLiteral("track");
}

inline QByteArray markText(const Mark &mark)
{
    switch (mark.kind) {
    case Mark::Kind::Read:
        break;
    case Mark::Kind::Skip:
        return QByteArrayLiteral("*");
    case Mark::Kind::SkipIfSame:
        return QByteArray::number(mark.stamp.size) + ':' + QByteArray::number(mark.stamp.modified);
    }
    return QByteArrayLiteral("-");
}

// A decimal number of 0 to max, digits only.
inline std::optional<qint64> parseNumber(const QByteArray &text, qint64 max)
{
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value <= max ? std::optional<qint64>(value) : std::nullopt;
}

inline std::optional<Mark> parseMark(const QByteArray &text)
{
    if (text == "-")
        return Mark();
    if (text == "*")
        return Mark { Mark::Kind::Skip, {} };
    const QByteArrayList parts = text.split(':');
    constexpr qint64 Max = std::numeric_limits<qint64>::max();
    const auto size = parts.size() == 2 ? parseNumber(parts.at(0), Max) : std::nullopt;
    const auto modified = parts.size() == 2 ? parseNumber(parts.at(1), Max) : std::nullopt;
    if (!size || !modified)
        return std::nullopt;
    return Mark { Mark::Kind::SkipIfSame, { *size, *modified } };
}

// The request's bytes: its line, then the paths.
inline QByteArray requestBytes(const Request &request)
{
    return QByteArray::number(request.artPath.size()) + ' '
        + QByteArray::number(request.trackPath.size()) + ' ' + markText(request.artMark) + ' '
        + markText(request.trackMark) + '\n' + request.artPath + request.trackPath;
}

// A request line (without its newline); the lengths of its two paths are then to be read.
inline std::optional<Request> parseRequestLine(const QByteArray &line, qsizetype *artBytes,
                                               qsizetype *trackBytes)
{
    const QByteArrayList fields = line.split(' ');
    if (fields.size() != 4)
        return std::nullopt;
    const auto art = parseNumber(fields.at(0), MaxPathBytes);
    const auto track = parseNumber(fields.at(1), MaxPathBytes);
    const auto artMark = parseMark(fields.at(2));
    const auto trackMark = parseMark(fields.at(3));
    if (!art || !track || !artMark || !trackMark)
        return std::nullopt;
    *artBytes = qsizetype(*art);
    *trackBytes = qsizetype(*track);
    Request request;
    request.artMark = *artMark;
    request.trackMark = *trackMark;
    return request;
}

} // namespace MusicWire
