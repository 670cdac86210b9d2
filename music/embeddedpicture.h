// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

class LocalFile;

// The cover a music file carries inside it, read with TagLib: a FLAC file's picture blocks,
// an MP3's ID3v2 APIC frames, an Ogg Vorbis, Opus or Ogg FLAC stream's picture blocks and an MP4
// file's covr atom. The front cover wins over any other picture, the first over a later one.
//
// The format is told by the bytes, not by the file's name. Nothing here checks that the
// picture's bytes are a picture: that is the caller's to do.
namespace EmbeddedPicture {

// The picture in the music file; empty when there is none, it is larger than maxBytes, or the file
// is not open. TagLib's parsing of a hostile file can take the stack, the heap or the CPU: only
// the music helper, under its limits, calls this.
QByteArray fromFile(LocalFile &file, qint64 maxBytes);

// The same for a file's bytes held in memory.
QByteArray fromBytes(const QByteArray &bytes, qint64 maxBytes);

}
