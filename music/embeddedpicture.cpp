// SPDX-License-Identifier: MIT
#include "embeddedpicture.h"

#include "localfile.h"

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
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

namespace EmbeddedPicture {

namespace {

// TagLib reads tags where they lie, which in an MP4 file may be anywhere; a music file larger
// than this is passed over rather than searched.
constexpr qint64 MaxFileBytes = qint64(1) << 30;

// TagLib's reads through a LocalFile: positioned reads, no seeks of the descriptor.
class LocalFileStream : public TagLib::IOStream
{
public:
    // Keeps a reference, so the LocalFile must outlive the stream. The stream tracks its own
    // position and reads at that offset.
    explicit LocalFileStream(LocalFile &file)
        : m_file(file)
    { }

    TagLib::FileName name() const override { return m_file.path().constData(); }
    TagLib::ByteVector readBlock(unsigned long length) override
    {
        // Reads clamp to the bytes left: with size 100, position 90 and length 64, 10 bytes are
        // read. A position at or past the end, or a negative one, gives an empty block.
        const qint64 wanted = std::min<qint64>(qint64(length), m_file.size() - m_position);
        if (wanted <= 0 || m_position < 0)
            return {};
        TagLib::ByteVector block(uint(wanted), 0);
        const qint64 got = m_file.read(block.data(), wanted, m_position);
        if (got <= 0)
            return {};
        // A short read shrinks the block to what arrived, and the position advances only by that.
        block.resize(uint(got));
        m_position += got;
        return block;
    }
    // Write operations do nothing, matching readOnly().
    void writeBlock(const TagLib::ByteVector &) override { }
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override { }
    void removeBlock(unsigned long, unsigned long) override { }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_file.isOpen(); }
    void seek(long offset, Position from) override
    {
        // Seeks are not bounded. A position outside the file only makes later reads return
        // nothing.
        switch (from) {
        case Beginning:
            m_position = offset;
            break;
        case Current:
            m_position += offset;
            break;
        case End:
            m_position = m_file.size() + offset;
            break;
        }
    }
    long tell() const override { return long(m_position); }
    long length() override { return long(m_file.size()); }
    void truncate(long) override { }

private:
    LocalFile &m_file;
    qint64 m_position = 0;
};

enum class Format { Unknown, Flac, Mpeg, OggVorbis, OggOpus, OggFlac, Mp4 };

// Decides from the stream's first bytes (fromStream passes 64) which TagLib file type to try.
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
    // An MP4 file starts with a box whose 4-byte size is followed by the type "ftyp".
    if (head.mid(4, 4) == "ftyp")
        return Format::Mp4;
    // An ID3v2 tag opens MP3 files and, now and then, FLAC files: which one follows is told by
    // trying FLAC first, which refuses anything without its marker.
    if (head.startsWith("ID3"))
        return Format::Flac;
    // Anything unrecognised is tried as MPEG, whose validity check then decides.
    return Format::Mpeg;
}

QByteArray fitting(const TagLib::ByteVector &data, qint64 maxBytes)
{
    // An empty picture, or one larger than maxBytes, gives an empty result rather than a truncated
    // one.
    if (data.isEmpty() || qint64(data.size()) > maxBytes)
        return {};
    return QByteArray(data.data(), qsizetype(data.size()));
}

QByteArray fromPictures(const TagLib::List<TagLib::FLAC::Picture *> &pictures, qint64 maxBytes)
{
    const TagLib::FLAC::Picture *chosen = nullptr;
    for (const TagLib::FLAC::Picture *picture : pictures) {
        // The first front cover wins. Failing that, the first picture of any type is kept.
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
        // APIC frames that are not attached-picture frames are skipped.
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
    // The stream is rewound both before and after sniffing, since readBlock advanced it and TagLib
    // parses from the start.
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
        // A FLAC file that fails to parse is retried as MPEG only when it began with an ID3 tag. A
        // non-ID3 failure is final.
        if (!head.startsWith("ID3"))
            return {};
        // The stream is rewound again, because the FLAC attempt moved it.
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
        // Only the first cover art is taken: MP4 covers get no front-cover preference here.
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
    // Wraps the in-memory bytes in a TagLib stream, which lives only for this call.
    TagLib::ByteVector data(bytes.constData(), uint(bytes.size()));
    TagLib::ByteVectorStream stream(data);
    return fromStream(&stream, maxBytes);
}

QByteArray fromFile(LocalFile &file, qint64 maxBytes)
{
    // Files over 1 GiB, or ones that failed to open, are skipped before TagLib sees them.
    if (!file.isOpen() || file.size() > MaxFileBytes)
        return {};
    LocalFileStream stream(file);
    return fromStream(&stream, maxBytes);
}

}
