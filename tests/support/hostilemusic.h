// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// Music files that anyone can drop in a music folder, made at test time, each one a way a tag
// reader has crashed, stalled or swollen: tags nested deeper than any stack, a tag of countless
// tiny frames, a large file that is no audio, a picture cut short. Built by hand from the formats'
// layouts (ID3v2.4, MP4 boxes), so that no tagger tidies them up.
namespace HostileMusic {

// The kinds, by the name the tables use.
inline QStringList kinds()
{
    return { QStringLiteral("deepChap"), QStringLiteral("deepBoxes"), QStringLiteral("tinyFrames"),
             QStringLiteral("notAudio"), QStringLiteral("cutPicture") };
}

inline QByteArray be32(quint32 value)
{
    const char bytes[] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    return QByteArray(bytes, 4);
}

// ID3v2.4 counts a tag's and a frame's size in 7 bits a byte.
inline QByteArray synchsafe(quint32 value)
{
    const char bytes[] = { char((value >> 21) & 0x7F), char((value >> 14) & 0x7F),
                           char((value >> 7) & 0x7F), char(value & 0x7F) };
    return QByteArray(bytes, 4);
}

inline QByteArray id3Frame(const char *id, const QByteArray &content)
{
    return QByteArray(id, 4) + synchsafe(quint32(content.size())) + QByteArray(2, '\0') + content;
}

// An ID3v2.4 tag around frames, then a few MPEG frames of silence (MPEG-1 layer III, 128 kbit/s,
// 44.1 kHz: 417 bytes a frame).
inline QByteArray mp3(const QByteArray &frames)
{
    QByteArray audio(417, '\0');
    audio.replace(0, 4, QByteArray("\xFF\xFB\x90\x00", 4));
    return QByteArray("ID3\x04\0\0", 6) + synchsafe(quint32(frames.size())) + frames
        + audio.repeated(4);
}

// A chapter frame inside a chapter frame, depth times: TagLib reads each one's sub-frames by
// recursion.
inline QByteArray deepChapters(int depth)
{
    // Each frame holds its element id and times (18 bytes), then the next frame whole: written
    // from the outermost in, each header counts all that follows it.
    constexpr quint32 Level = 10 + 18;
    QByteArray frames;
    for (int level = 0; level < depth; ++level)
        frames.append(QByteArray("CHAP", 4) + synchsafe(18 + Level * quint32(depth - 1 - level))
                      + QByteArray(2, '\0') + QByteArray("c\0", 2) + QByteArray(16, '\0'));
    return mp3(frames);
}

// An MP4 file whose movie box holds a movie box, depth times.
inline QByteArray deepBoxes(int depth)
{
    const QByteArray type = be32(20) + "ftypM4A " + be32(0) + "M4A ";
    QByteArray boxes;
    for (int level = 0; level < depth; ++level)
        boxes.append(be32(quint32(8 * (depth - level))) + "moov");
    return type + boxes;
}

// A tag of count frames of one byte each.
inline QByteArray tinyFrames(int count)
{
    return mp3(id3Frame("TIT2", QByteArray(1, '\3')).repeated(count));
}

// A picture frame whose size reaches past the end of its tag and of the file.
inline QByteArray cutPicture()
{
    const QByteArray picture = QByteArray("\3image/png\0\3\0", 13) + "\x89PNG\r\n\x1a\n";
    QByteArray frame = id3Frame("APIC", picture + QByteArray(4096, 'p'));
    frame.truncate(frame.size() - 4000);
    return QByteArray("ID3\x04\0\0", 6) + synchsafe(quint32(frame.size() + 4000)) + frame;
}

// Writes the file of kind at path; false when it can't.
inline bool write(const QString &kind, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (kind == QLatin1String("notAudio")) {
        // 200 MB of nothing a reader knows, in a sparse file: no disk is spent on it.
        return file.write("not audio\n") > 0 && file.resize(200 * 1000 * 1000);
    }
    QByteArray bytes;
    if (kind == QLatin1String("deepChap"))
        bytes = deepChapters(30000);
    else if (kind == QLatin1String("deepBoxes"))
        bytes = deepBoxes(100000);
    else if (kind == QLatin1String("tinyFrames"))
        bytes = tinyFrames(560000);
    else if (kind == QLatin1String("cutPicture"))
        bytes = cutPicture();
    return !bytes.isEmpty() && file.write(bytes) == bytes.size();
}

} // namespace HostileMusic
