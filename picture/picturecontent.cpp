// SPDX-License-Identifier: MIT
#include "picturecontent.h"

#include <QXmlStreamReader>
#include <QtEndian>

#include <cstring>

namespace PictureContent {

namespace {

// The bytes under inspection. Every accessor takes an offset that the caller has checked with
// has(); offsets are 64-bit so that sums of header fields cannot wrap.
class Bytes
{
public:
    explicit Bytes(const QByteArray &data)
        : m_data(reinterpret_cast<const uchar *>(data.constData()))
        , m_size(data.size())
    { }

    qint64 size() const { return m_size; }
    bool has(qint64 offset, qint64 count) const
    {
        return offset >= 0 && count >= 0 && offset <= m_size && count <= m_size - offset;
    }
    uchar at(qint64 offset) const { return m_data[offset]; }
    quint16 le16(qint64 offset) const { return qFromLittleEndian<quint16>(m_data + offset); }
    quint32 le32(qint64 offset) const { return qFromLittleEndian<quint32>(m_data + offset); }
    quint16 be16(qint64 offset) const { return qFromBigEndian<quint16>(m_data + offset); }
    quint32 be32(qint64 offset) const { return qFromBigEndian<quint32>(m_data + offset); }
    bool equals(qint64 offset, const char *text, qint64 count) const
    {
        return has(offset, count) && std::memcmp(m_data + offset, text, size_t(count)) == 0;
    }
    // The offset of the next byte equal to value at or after offset, or -1.
    qint64 find(qint64 offset, uchar value) const
    {
        if (offset >= m_size)
            return -1;
        const void *hit = std::memchr(m_data + offset, value, size_t(m_size - offset));
        return hit ? static_cast<const uchar *>(hit) - m_data : -1;
    }

private:
    const uchar *m_data;
    qint64 m_size;
};

constexpr quint32 PlaceableWmfKey = 0x9AC6CDD7;
constexpr qint64 PlaceableWmfBytes = 22;
constexpr qint64 WmfHeaderBytes = 18;
constexpr qint64 EmfHeaderMinBytes = 88;

// The standard WMF header: type 1 (memory) or 2 (disk), a header of 9 words, version 1 or 3.
bool isWmfHeader(const Bytes &bytes, qint64 offset)
{
    if (!bytes.has(offset, WmfHeaderBytes))
        return false;
    const quint16 type = bytes.le16(offset);
    const quint16 version = bytes.le16(offset + 4);
    return (type == 1 || type == 2) && bytes.le16(offset + 2) == 9
        && (version == 0x0100 || version == 0x0300);
}

bool isJpegComplete(const Bytes &bytes)
{
    // Walk the marker segments; after a start-of-scan, skip the entropy-coded data, in which a
    // 0xFF byte is always followed by 0x00 (a stuffed byte) or a restart marker. A progressive
    // file has several scans, so the walk goes on until the end-of-image marker.
    qint64 pos = 2;
    bool hasScan = false;
    for (;;) {
        pos = bytes.find(pos, 0xFF);
        if (pos < 0)
            return false;
        while (bytes.has(pos, 1) && bytes.at(pos) == 0xFF)
            ++pos; // fill bytes
        if (!bytes.has(pos, 1))
            return false;
        const uchar marker = bytes.at(pos++);
        if (marker == 0xD9)
            return hasScan;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8
            || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length follows these
        if (!bytes.has(pos, 2))
            return false;
        const quint16 length = bytes.be16(pos);
        if (length < 2 || !bytes.has(pos, length))
            return false;
        pos += length;
        if (marker != 0xDA)
            continue;
        hasScan = true;
        for (;;) {
            pos = bytes.find(pos, 0xFF);
            if (pos < 0 || !bytes.has(pos, 2))
                return false;
            const uchar next = bytes.at(pos + 1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos += 2;
                continue;
            }
            break; // a marker: back to the segment walk
        }
    }
}

// Skips a chain of GIF data sub-blocks starting at pos; returns the offset after the terminating
// empty block, or -1 when the data ends first.
qint64 skipGifSubBlocks(const Bytes &bytes, qint64 pos)
{
    for (;;) {
        if (!bytes.has(pos, 1))
            return -1;
        const uchar length = bytes.at(pos++);
        if (length == 0)
            return pos;
        pos += length;
    }
}

qint64 gifColourTableBytes(uchar flags)
{
    return (flags & 0x80) ? 3 * (qint64(2) << (flags & 0x07)) : 0;
}

bool isGifComplete(const Bytes &bytes)
{
    // Only the first image is ever shown, so only it has to be whole.
    constexpr qint64 ScreenDescriptorEnd = 13;
    if (!bytes.has(0, ScreenDescriptorEnd))
        return false;
    qint64 pos = ScreenDescriptorEnd + gifColourTableBytes(bytes.at(10));
    for (;;) {
        if (!bytes.has(pos, 1))
            return false;
        switch (bytes.at(pos)) {
        case 0x21: // extension: label, then sub-blocks
            if (!bytes.has(pos, 2))
                return false;
            pos = skipGifSubBlocks(bytes, pos + 2);
            if (pos < 0)
                return false;
            break;
        case 0x2C: { // image descriptor, local colour table, LZW code size, image data
            constexpr qint64 DescriptorBytes = 10;
            if (!bytes.has(pos, DescriptorBytes))
                return false;
            pos += DescriptorBytes + gifColourTableBytes(bytes.at(pos + 9)) + 1;
            return skipGifSubBlocks(bytes, pos) >= 0;
        }
        default: // the trailer before any image, or garbage
            return false;
        }
    }
}

// Walks run-length encoded BMP data from pos to its end-of-bitmap code. In absolute mode a run of
// count pixels takes count bytes (RLE8) or count / 2 rounded up (RLE4), padded to an even length.
bool isBmpRleComplete(const Bytes &bytes, qint64 pos, bool isRle4)
{
    for (;;) {
        if (!bytes.has(pos, 2))
            return false;
        const uchar count = bytes.at(pos);
        const uchar code = bytes.at(pos + 1);
        pos += 2;
        if (count > 0)
            continue; // an encoded run
        switch (code) {
        case 0: // end of line
            break;
        case 1: // end of bitmap
            return true;
        case 2: // delta: two offset bytes
            pos += 2;
            break;
        default: {
            const qint64 runBytes = isRle4 ? (code + 1) / 2 : code;
            pos += (runBytes + 1) & ~qint64(1);
            break;
        }
        }
    }
}

struct BmpHeader
{
    qint64 pixelOffset = 0;
    qint64 width = 0;
    qint64 height = 0; // made positive for top-down rows
    quint16 bitsPerPixel = 0;
    quint32 compression = 0;
};

bool readBmpHeader(const Bytes &bytes, BmpHeader *header)
{
    constexpr qint64 FileHeaderBytes = 14;
    if (!bytes.has(0, FileHeaderBytes + 4))
        return false;
    header->pixelOffset = bytes.le32(10);
    const qint64 infoBytes = bytes.le32(14);
    if (infoBytes == 12) { // the old core header: 16-bit sizes, never compressed
        if (!bytes.has(FileHeaderBytes, 12))
            return false;
        header->width = bytes.le16(18);
        header->height = bytes.le16(20);
        header->bitsPerPixel = bytes.le16(24);
    } else if (infoBytes >= 40) {
        if (!bytes.has(FileHeaderBytes, 40))
            return false;
        header->width = qint32(bytes.le32(18));
        header->height = qint32(bytes.le32(22));
        header->bitsPerPixel = bytes.le16(28);
        header->compression = bytes.le32(30);
    } else {
        return false;
    }
    if (header->height < 0)
        header->height = -header->height; // rows stored top-down
    return header->width > 0 && header->height > 0;
}

bool isBmpComplete(const Bytes &bytes)
{
    BmpHeader header;
    if (!readBmpHeader(bytes, &header) || !bytes.has(header.pixelOffset, 0))
        return false;
    const qint64 pixelOffset = header.pixelOffset;
    const qint64 height = header.height;
    const quint16 bitsPerPixel = header.bitsPerPixel;

    enum : quint32 { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };
    switch (header.compression) {
    case Rgb:
    case BitFields:
    case AlphaBitFields: {
        if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16
            && bitsPerPixel != 24 && bitsPerPixel != 32)
            return false;
        const qint64 rowBytes = (header.width * bitsPerPixel + 31) / 32 * 4;
        // rowBytes * height could overflow for a hostile header; divide instead.
        return rowBytes <= (bytes.size() - pixelOffset) / height;
    }
    case Rle8:
        return bitsPerPixel == 8 && isBmpRleComplete(bytes, pixelOffset, false);
    case Rle4:
        return bitsPerPixel == 4 && isBmpRleComplete(bytes, pixelOffset, true);
    default: // embedded JPEG or PNG, or unknown: not decoded
        return false;
    }
}

bool isWmfComplete(const Bytes &bytes)
{
    if (!bytes.has(0, 4))
        return false;
    const qint64 header = bytes.le32(0) == PlaceableWmfKey ? PlaceableWmfBytes : 0;
    if (!isWmfHeader(bytes, header))
        return false;
    // The header's size in 16-bit words. Writers disagree on whether it counts the placeable
    // header, so compare it with the whole file: that is never too strict.
    const qint64 words = bytes.le32(header + 6);
    return words * 2 <= bytes.size() && words >= WmfHeaderBytes / 2;
}

bool isEmfComplete(const Bytes &bytes)
{
    if (!bytes.has(0, EmfHeaderMinBytes))
        return false;
    const qint64 headerBytes = bytes.le32(4);
    const qint64 fileBytes = bytes.le32(48);
    return headerBytes >= EmfHeaderMinBytes && headerBytes <= fileBytes
        && fileBytes <= bytes.size();
}

qint64 claimedJpegPixels(const Bytes &bytes)
{
    // The frame header (SOF0 to SOF15, less DHT, JPG and DAC, which share the range) comes
    // before the first scan.
    qint64 pos = 2;
    for (;;) {
        pos = bytes.find(pos, 0xFF);
        if (pos < 0)
            return -1;
        while (bytes.has(pos, 1) && bytes.at(pos) == 0xFF)
            ++pos;
        if (!bytes.has(pos, 3))
            return -1;
        const uchar marker = bytes.at(pos++);
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        if (marker == 0xDA || marker == 0xD9)
            return -1; // a scan or the end before any frame header
        const quint16 length = bytes.be16(pos);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC) {
            if (length < 7 || !bytes.has(pos, 7))
                return -1;
            return qint64(bytes.be16(pos + 3)) * bytes.be16(pos + 5);
        }
        if (length < 2)
            return -1;
        pos += length;
    }
}

qint64 claimedGifPixels(const Bytes &bytes)
{
    constexpr qint64 ScreenDescriptorEnd = 13;
    if (!bytes.has(0, ScreenDescriptorEnd))
        return -1;
    qint64 width = bytes.le16(6);
    qint64 height = bytes.le16(8);
    qint64 pos = ScreenDescriptorEnd + gifColourTableBytes(bytes.at(10));
    while (bytes.has(pos, 2) && bytes.at(pos) == 0x21) {
        pos = skipGifSubBlocks(bytes, pos + 2);
        if (pos < 0)
            return -1;
    }
    if (bytes.has(pos, 10) && bytes.at(pos) == 0x2C) {
        width = qMax(width, qint64(bytes.le16(pos + 1)) + bytes.le16(pos + 5));
        height = qMax(height, qint64(bytes.le16(pos + 3)) + bytes.le16(pos + 7));
    }
    return width * height;
}

qint64 claimedBmpPixels(const Bytes &bytes)
{
    BmpHeader header;
    return readBmpHeader(bytes, &header) ? header.width * header.height : -1;
}

constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qint64 PngSignatureBytes = 8;

// PNG: the signature, then chunks of a 4-byte big-endian length, a 4-byte type, the data and a
// 4-byte CRC. The first chunk is IHDR, whose data starts with the width and height.
qint64 claimedPngPixels(const Bytes &bytes)
{
    if (!bytes.has(0, 24) || !bytes.equals(12, "IHDR", 4))
        return -1;
    const qint64 width = bytes.be32(16);
    const qint64 height = bytes.be32(20);
    // The format caps each side at 2^31 - 1; zero is no picture.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return -1;
    return width * height;
}

// Every chunk fits, at least one IDAT holds pixels, and IEND closes the file.
bool isPngComplete(const Bytes &bytes)
{
    qint64 pos = PngSignatureBytes;
    bool hasData = false;
    while (bytes.has(pos, 12)) {
        const qint64 length = bytes.be32(pos);
        if (length > 0x7FFFFFFF || !bytes.has(pos + 8, length + 4))
            return false;
        if (bytes.equals(pos + 4, "IDAT", 4))
            hasData = true;
        if (bytes.equals(pos + 4, "IEND", 4))
            return hasData;
        pos += 12 + length;
    }
    return false;
}

// WebP: "RIFF", the little-endian size of what follows, "WEBP", then the first chunk: "VP8 "
// (lossy), "VP8L" (lossless) or "VP8X" (extended: animation, alpha; it gives the canvas size).
constexpr qint64 WebPChunkData = 20;

qint64 claimedWebPPixels(const Bytes &bytes)
{
    qint64 width = 0;
    qint64 height = 0;
    if (bytes.equals(12, "VP8 ", 4)) {
        // A key frame's tag (3 bytes), its start code, then 14-bit width and height.
        if (!bytes.has(WebPChunkData, 10) || !bytes.equals(WebPChunkData + 3, "\x9d\x01\x2a", 3))
            return -1;
        width = bytes.le16(WebPChunkData + 6) & 0x3FFF;
        height = bytes.le16(WebPChunkData + 8) & 0x3FFF;
    } else if (bytes.equals(12, "VP8L", 4)) {
        // A signature byte, then width - 1 and height - 1 in 14 bits each.
        if (!bytes.has(WebPChunkData, 5) || bytes.at(WebPChunkData) != 0x2F)
            return -1;
        const quint32 bits = bytes.le32(WebPChunkData + 1);
        width = qint64(bits & 0x3FFF) + 1;
        height = qint64((bits >> 14) & 0x3FFF) + 1;
    } else if (bytes.equals(12, "VP8X", 4)) {
        // Flags and reserved bytes, then canvas width - 1 and height - 1 in 24 bits each.
        if (!bytes.has(WebPChunkData, 10))
            return -1;
        const auto le24 = [&](qint64 offset) {
            return qint64(bytes.at(offset)) | qint64(bytes.at(offset + 1)) << 8
                | qint64(bytes.at(offset + 2)) << 16;
        };
        width = le24(WebPChunkData + 4) + 1;
        height = le24(WebPChunkData + 7) + 1;
    } else {
        return -1;
    }
    return width > 0 && height > 0 ? width * height : -1;
}

// The file holds everything its RIFF header counts, and the first chunk fits in it.
bool isWebPComplete(const Bytes &bytes)
{
    if (!bytes.has(0, WebPChunkData))
        return false;
    const qint64 riffEnd = qint64(bytes.le32(4)) + 8;
    if (riffEnd > bytes.size())
        return false;
    const qint64 firstChunk = bytes.le32(16);
    return firstChunk <= riffEnd - WebPChunkData;
}

} // namespace

Kind sniff(const QByteArray &data)
{
    const Bytes bytes(data);
    if (bytes.equals(0, "\xFF\xD8\xFF", 3))
        return Kind::Jpeg;
    if (bytes.equals(0, "GIF87a", 6) || bytes.equals(0, "GIF89a", 6))
        return Kind::Gif;
    if (bytes.equals(0, "BM", 2) && bytes.has(0, 18))
        return Kind::Bmp;
    if (bytes.equals(0, PngSignature, PngSignatureBytes))
        return Kind::Png;
    if (bytes.equals(0, "RIFF", 4) && bytes.equals(8, "WEBP", 4))
        return Kind::WebP;
    if (bytes.has(0, 4) && bytes.le32(0) == PlaceableWmfKey
        && isWmfHeader(bytes, PlaceableWmfBytes))
        return Kind::Wmf;
    if (isWmfHeader(bytes, 0))
        return Kind::Wmf;
    // EMF: an EMR_HEADER record (type 1) whose signature field reads " EMF".
    if (bytes.has(0, EmfHeaderMinBytes) && bytes.le32(0) == 1 && bytes.equals(40, " EMF", 4))
        return Kind::Emf;
    return Kind::Unknown;
}

bool isPicture(const QByteArray &data, qint64 maxPixels)
{
    switch (const Kind kind = sniff(data)) {
    case Kind::Wmf:
    case Kind::Emf:
        return true;
    case Kind::Unknown:
        break;
    default: {
        const qint64 pixels = claimedPixels(kind, data);
        return pixels > 0 && pixels <= maxPixels;
    }
    }
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            return xml.name() == QLatin1String("svg");
    }
    return false;
}

qint64 claimedPixels(Kind kind, const QByteArray &data)
{
    const Bytes bytes(data);
    switch (kind) {
    case Kind::Jpeg:
        return claimedJpegPixels(bytes);
    case Kind::Gif:
        return claimedGifPixels(bytes);
    case Kind::Bmp:
        return claimedBmpPixels(bytes);
    case Kind::Png:
        return claimedPngPixels(bytes);
    case Kind::WebP:
        return claimedWebPPixels(bytes);
    case Kind::Wmf:
    case Kind::Emf:
    case Kind::Unknown:
        break;
    }
    return -1;
}

bool isComplete(Kind kind, const QByteArray &data)
{
    const Bytes bytes(data);
    switch (kind) {
    case Kind::Jpeg:
        return isJpegComplete(bytes);
    case Kind::Gif:
        return isGifComplete(bytes);
    case Kind::Bmp:
        return isBmpComplete(bytes);
    case Kind::Png:
        return isPngComplete(bytes);
    case Kind::WebP:
        return isWebPComplete(bytes);
    case Kind::Wmf:
        return isWmfComplete(bytes);
    case Kind::Emf:
        return isEmfComplete(bytes);
    case Kind::Unknown:
        break;
    }
    return false;
}

} // namespace PictureContent
