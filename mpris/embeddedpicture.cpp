// SPDX-License-Identifier: MIT
#include "embeddedpicture.h"

#include <QFile>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EmbeddedPicture {

namespace {

// TagLib reads tags where they lie, which in an MP4 file may be anywhere; a music file larger
// than this is passed over rather than searched.
constexpr qint64 MaxFileBytes = qint64(1) << 30;

enum class Format { Unknown, Flac, Mpeg, OggVorbis, OggOpus, OggFlac, Mp4 };

Format sniff(const TagLib::ByteVector &head)
{
    if (head.startsWith("fLaC"))
        return Format::Flac;
    if (head.startsWith("OggS")) {
        // The first page holds the codec's identification header.
        if (head.find("OpusHead") >= 0)
            return Format::OggOpus;
        if (head.find("\x01vorbis") >= 0)
            return Format::OggVorbis;
        if (head.find("\x7f"
                      "FLAC")
            >= 0)
            return Format::OggFlac;
        return Format::Unknown;
    }
    if (head.mid(4, 4) == "ftyp")
        return Format::Mp4;
    // An ID3v2 tag opens MP3 files and, now and then, FLAC files: which one follows is told by
    // trying FLAC first, which refuses anything without its marker.
    if (head.startsWith("ID3"))
        return Format::Flac;
    return Format::Mpeg;
}

QByteArray fitting(const TagLib::ByteVector &data, qint64 maxBytes)
{
    if (data.isEmpty() || qint64(data.size()) > maxBytes)
        return {};
    return QByteArray(data.data(), qsizetype(data.size()));
}

QByteArray fromPictures(const TagLib::List<TagLib::FLAC::Picture *> &pictures, qint64 maxBytes)
{
    const TagLib::FLAC::Picture *chosen = nullptr;
    for (const TagLib::FLAC::Picture *picture : pictures) {
        if (!chosen
            || (picture->type() == TagLib::FLAC::Picture::FrontCover
                && chosen->type() != TagLib::FLAC::Picture::FrontCover))
            chosen = picture;
    }
    return chosen ? fitting(chosen->data(), maxBytes) : QByteArray();
}

QByteArray fromId3v2(TagLib::ID3v2::Tag *tag, qint64 maxBytes)
{
    if (!tag)
        return {};
    const TagLib::ID3v2::AttachedPictureFrame *chosen = nullptr;
    for (const TagLib::ID3v2::Frame *frame : tag->frameList("APIC")) {
        const auto *picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (!picture)
            continue;
        if (!chosen
            || (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover
                && chosen->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover))
            chosen = picture;
    }
    return chosen ? fitting(chosen->picture(), maxBytes) : QByteArray();
}

QByteArray fromXiph(TagLib::Ogg::XiphComment *comment, qint64 maxBytes)
{
    return comment ? fromPictures(comment->pictureList(), maxBytes) : QByteArray();
}

QByteArray fromStream(TagLib::IOStream *stream, qint64 maxBytes)
{
    stream->seek(0);
    const TagLib::ByteVector head = stream->readBlock(64);
    stream->seek(0);
    // Only the tags are read: no audio properties, which would walk the whole stream.
    constexpr bool readProperties = false;
    switch (sniff(head)) {
    case Format::Flac: {
        TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), readProperties);
        if (file.isValid())
            return fromPictures(file.pictureList(), maxBytes);
        if (!head.startsWith("ID3"))
            return {};
        stream->seek(0);
        TagLib::MPEG::File mpeg(stream, TagLib::ID3v2::FrameFactory::instance(), readProperties);
        return mpeg.isValid() ? fromId3v2(mpeg.ID3v2Tag(), maxBytes) : QByteArray();
    }
    case Format::Mpeg: {
        TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), readProperties);
        return file.isValid() ? fromId3v2(file.ID3v2Tag(), maxBytes) : QByteArray();
    }
    case Format::OggVorbis: {
        TagLib::Ogg::Vorbis::File file(stream, readProperties);
        return file.isValid() ? fromXiph(file.tag(), maxBytes) : QByteArray();
    }
    case Format::OggOpus: {
        TagLib::Ogg::Opus::File file(stream, readProperties);
        return file.isValid() ? fromXiph(file.tag(), maxBytes) : QByteArray();
    }
    case Format::OggFlac: {
        TagLib::Ogg::FLAC::File file(stream, readProperties);
        return file.isValid() ? fromXiph(file.tag(), maxBytes) : QByteArray();
    }
    case Format::Mp4: {
        TagLib::MP4::File file(stream, readProperties);
        if (!file.isValid() || !file.tag() || !file.tag()->contains("covr"))
            return {};
        const TagLib::MP4::CoverArtList covers = file.tag()->item("covr").toCoverArtList();
        return covers.isEmpty() ? QByteArray() : fitting(covers.front().data(), maxBytes);
    }
    case Format::Unknown:
        break;
    }
    return {};
}

}

QByteArray fromBytes(const QByteArray &bytes, qint64 maxBytes)
{
    TagLib::ByteVector data(bytes.constData(), uint(bytes.size()));
    TagLib::ByteVectorStream stream(data);
    return fromStream(&stream, maxBytes);
}

QByteArray fromFile(const QString &path, qint64 maxBytes)
{
    // Non-blocking, so that a FIFO at the track's path does not hang the reader; then only a
    // regular file is read.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaxFileBytes) {
        ::close(fd);
        return {};
    }
    // The stream closes the descriptor it was given once it has opened it.
    TagLib::FileStream stream(fd, true);
    if (!stream.isOpen()) {
        ::close(fd);
        return {};
    }
    return fromStream(&stream, maxBytes);
}

}
