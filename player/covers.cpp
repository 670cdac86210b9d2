// SPDX-License-Identifier: MIT
#include "covers.h"

#include <QBuffer>
#include <QHash>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Covers {

namespace {

// Metafiles and palette pictures draw the background gradient as this many flat bands.
constexpr int Bands = 16;

void appendLe16(QByteArray *out, quint32 value)
{
    out->append(char(value & 0xff));
    out->append(char((value >> 8) & 0xff));
}

void appendLe32(QByteArray *out, quint32 value)
{
    appendLe16(out, value & 0xffff);
    appendLe16(out, value >> 16);
}

void putLe32(QByteArray *out, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        (*out)[at + i] = char((value >> (8 * i)) & 0xff);
}

// A metafile colour: 0x00BBGGRR.
quint32 colourRef(const QColor &colour)
{
    return quint32(colour.red()) | quint32(colour.green()) << 8 | quint32(colour.blue()) << 16;
}

QColor blend(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The background bands followed by the design's own shapes: what a metafile or a palette
// picture shows.
std::vector<Shape> vectorShapes(const Design &design)
{
    std::vector<Shape> shapes;
    for (int band = 0; band < Bands; ++band) {
        const int top = Size * band / Bands;
        const int bottom = Size * (band + 1) / Bands;
        shapes.push_back({ Shape::Kind::Rectangle,
                           blend(design.top, design.bottom, (band + 0.5) / Bands),
                           QPolygon({ QPoint(0, top), QPoint(Size, bottom) }) });
    }
    shapes.insert(shapes.end(), design.shapes.begin(), design.shapes.end());
    return shapes;
}

void drawShapes(QPainter *painter, const std::vector<Shape> &shapes)
{
    painter->setPen(Qt::NoPen);
    for (const Shape &shape : shapes) {
        painter->setBrush(shape.colour);
        switch (shape.kind) {
        case Shape::Kind::Rectangle:
            painter->drawRect(QRect(shape.points[0], shape.points[1] - QPoint(1, 1)));
            break;
        case Shape::Kind::Ellipse:
            painter->drawEllipse(QRect(shape.points[0], shape.points[1] - QPoint(1, 1)));
            break;
        case Shape::Kind::Polygon:
            painter->drawPolygon(shape.points);
            break;
        }
    }
}

// The shapes without antialiasing: what the palette formats show. Flat shapes keep the picture
// to a few colours, so that each gets a palette entry of its own.
QImage paintFlat(const std::vector<Shape> &shapes)
{
    QImage image(Size, Size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    drawShapes(&painter, shapes);
    return image;
}

// The corners of a polygon close to the ellipse in the box given by two corners, as Shape holds
// them.
QPolygon ellipseCorners(const QPolygon &box)
{
    constexpr int Corners = 72;
    const double cx = (box[0].x() + box[1].x()) / 2.0;
    const double cy = (box[0].y() + box[1].y()) / 2.0;
    const double rx = (box[1].x() - box[0].x()) / 2.0;
    const double ry = (box[1].y() - box[0].y()) / 2.0;
    QPolygon corners;
    for (int i = 0; i < Corners; ++i) {
        const double angle = 2 * M_PI * i / Corners;
        corners << QPoint(int(std::lround(cx + rx * std::cos(angle))),
                          int(std::lround(cy + ry * std::sin(angle))));
    }
    return corners;
}

// Up to 256 colours of an image, and the entry for each pixel: the colour's own, or for an image
// of more colours than that the nearest one.
class Palette
{
public:
    explicit Palette(const QImage &image)
    {
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width() && m_colours.size() < 256; ++x) {
                const QRgb colour = line[x] | 0xff000000;
                if (!m_index.contains(colour)) {
                    m_index.insert(colour, int(m_colours.size()));
                    m_colours.push_back(colour);
                }
            }
        }
        m_colours.resize(256, qRgb(0, 0, 0));
    }

    QRgb colour(int index) const { return m_colours[std::size_t(index)]; }

    int index(QRgb colour) const
    {
        colour |= 0xff000000;
        const auto found = m_index.constFind(colour);
        if (found != m_index.constEnd())
            return *found;
        int best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (int i = 0; i < 256; ++i) {
            const QRgb c = m_colours[std::size_t(i)];
            const int dr = qRed(c) - qRed(colour);
            const int dg = qGreen(c) - qGreen(colour);
            const int db = qBlue(c) - qBlue(colour);
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return best;
    }

private:
    std::vector<QRgb> m_colours;
    QHash<QRgb, int> m_index;
};

QByteArray qtEncoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        return {};
    return bytes;
}

QByteArray gif(const QImage &image)
{
    const Palette palette(image);
    const int width = image.width();
    const int height = image.height();
    QByteArray out("GIF89a");
    appendLe16(&out, quint32(width));
    appendLe16(&out, quint32(height));
    out.append(char(0xf7)); // a global colour table of 256 entries, 8 bits per primary
    out.append(char(0)); // background colour index
    out.append(char(0)); // square pixels
    for (int i = 0; i < 256; ++i) {
        const QRgb colour = palette.colour(i);
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    out.append(char(0x2c)); // image descriptor: the whole screen, no local table, not interlaced
    appendLe16(&out, 0);
    appendLe16(&out, 0);
    appendLe16(&out, quint32(width));
    appendLe16(&out, quint32(height));
    out.append(char(0));

    // LZW without compression: every pixel is written as its own 9-bit literal code, and a clear
    // code follows every ClearEvery literals, before the decoder's table (which grows by one
    // entry per code) would reach 512 entries and widen the codes to 10 bits.
    constexpr int MinimumCodeSize = 8;
    constexpr quint32 Clear = 256;
    constexpr quint32 End = 257;
    constexpr int ClearEvery = 250;
    QByteArray data;
    quint32 bits = 0;
    int bitCount = 0;
    const auto code = [&](quint32 value) {
        bits |= value << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            data.append(char(bits & 0xff));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    code(Clear);
    int sinceClear = 0;
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (sinceClear == ClearEvery) {
                code(Clear);
                sinceClear = 0;
            }
            code(quint32(palette.index(line[x])));
            ++sinceClear;
        }
    }
    code(End);
    if (bitCount > 0)
        data.append(char(bits & 0xff));

    out.append(char(MinimumCodeSize));
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const qsizetype length = std::min<qsizetype>(255, data.size() - at);
        out.append(char(length));
        out.append(data.constData() + at, length);
    }
    out.append(char(0)); // end of the image data
    out.append(char(0x3b)); // trailer
    return out;
}

QByteArray rle8Bmp(const QImage &image)
{
    const Palette palette(image);
    const int width = image.width();
    const int height = image.height();
    QByteArray pixels;
    // Rows bottom up, each as runs of one palette index (at most 255 long), closed by the end of
    // line code; the last closed by the end of bitmap code instead.
    for (int y = height - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int x = 0;
        while (x < width) {
            const int index = palette.index(line[x]);
            int run = 1;
            while (x + run < width && run < 255 && palette.index(line[x + run]) == index)
                ++run;
            pixels.append(char(run));
            pixels.append(char(index));
            x += run;
        }
        pixels.append(char(0));
        pixels.append(char(y == 0 ? 1 : 0));
    }

    constexpr quint32 HeaderBytes = 14 + 40 + 256 * 4;
    QByteArray out("BM");
    appendLe32(&out, HeaderBytes + quint32(pixels.size()));
    appendLe32(&out, 0);
    appendLe32(&out, HeaderBytes);
    appendLe32(&out, 40);
    appendLe32(&out, quint32(width));
    appendLe32(&out, quint32(height)); // positive: bottom up
    appendLe16(&out, 1); // planes
    appendLe16(&out, 8); // bits per pixel
    appendLe32(&out, 1); // BI_RLE8
    appendLe32(&out, quint32(pixels.size()));
    appendLe32(&out, 3780); // 96 dots per inch, in dots per metre
    appendLe32(&out, 3780);
    appendLe32(&out, 256); // colours used
    appendLe32(&out, 0); // all important
    for (int i = 0; i < 256; ++i) {
        const QRgb colour = palette.colour(i);
        out.append(char(qBlue(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qRed(colour)));
        out.append(char(0));
    }
    out.append(pixels);
    return out;
}

// A placeable Windows metafile in design units, 96 of them to the inch. Every shape gets a solid
// brush of its own (object indices 1, 2, ...); the pen at index 0 draws nothing, so shapes have
// no outline.
QByteArray wmf(const Design &design)
{
    QByteArray records;
    quint32 maxRecordWords = 0;
    const auto record = [&](quint16 function, const std::vector<qint16> &params) {
        const quint32 words = 3 + quint32(params.size());
        maxRecordWords = std::max(maxRecordWords, words);
        appendLe32(&records, words);
        appendLe16(&records, function);
        for (const qint16 param : params)
            appendLe16(&records, quint16(param));
    };
    const auto split = [](quint32 value) {
        return std::vector<qint16> { qint16(value & 0xffff), qint16(value >> 16) };
    };

    record(0x0103, { 8 }); // META_SETMAPMODE: MM_ANISOTROPIC
    record(0x020b, { 0, 0 }); // META_SETWINDOWORG: y, x
    record(0x020c, { Size, Size }); // META_SETWINDOWEXT: y, x
    record(0x02fa, { 5, 0, 0, 0, 0 }); // META_CREATEPENINDIRECT: PS_NULL, width, colour
    record(0x012d, { 0 }); // META_SELECTOBJECT

    const std::vector<Shape> shapes = vectorShapes(design);
    qint16 index = 1;
    for (const Shape &shape : shapes) {
        std::vector<qint16> brush = { 0 }; // BS_SOLID
        const std::vector<qint16> colour = split(colourRef(shape.colour));
        brush.insert(brush.end(), colour.begin(), colour.end());
        brush.push_back(0); // hatch, unused
        record(0x02fc, brush); // META_CREATEBRUSHINDIRECT
        record(0x012d, { index++ });
        const QPolygon &p = shape.points;
        if (shape.kind == Shape::Kind::Rectangle) {
            // META_RECTANGLE: bottom, right, top, left
            record(0x041b,
                   { qint16(p[1].y()), qint16(p[1].x()), qint16(p[0].y()), qint16(p[0].x()) });
            continue;
        }
        // libwmf, which the saver decodes WMF with, outlines an ellipse without filling it, so
        // ellipses go out as polygons.
        const QPolygon corners = shape.kind == Shape::Kind::Ellipse ? ellipseCorners(p) : p;
        std::vector<qint16> params = { qint16(corners.size()) };
        for (const QPoint &point : corners) {
            params.push_back(qint16(point.x()));
            params.push_back(qint16(point.y()));
        }
        record(0x0324, params); // META_POLYGON
    }
    record(0x0000, {}); // META_EOF

    constexpr quint32 HeaderWords = 9;
    QByteArray out;
    appendLe32(&out, 0x9ac6cdd7); // placeable header
    appendLe16(&out, 0);
    appendLe16(&out, 0); // bounding box: left, top, right, bottom
    appendLe16(&out, 0);
    appendLe16(&out, Size);
    appendLe16(&out, Size);
    appendLe16(&out, 96); // units per inch
    appendLe32(&out, 0);
    quint16 checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= quint16(uchar(out[2 * i]) | uchar(out[2 * i + 1]) << 8);
    appendLe16(&out, checksum);

    appendLe16(&out, 1); // in memory
    appendLe16(&out, HeaderWords);
    appendLe16(&out, 0x0300);
    appendLe32(&out, HeaderWords + quint32(records.size() / 2));
    appendLe16(&out, quint16(shapes.size() + 1)); // objects: the pen and one brush per shape
    appendLe32(&out, maxRecordWords);
    appendLe16(&out, 0);
    out.append(records);
    return out;
}

// An enhanced metafile whose logical units are pixels of a 96 dots per inch device. Handle 1 is
// a pen that draws nothing; every shape gets a solid brush of its own (handles 2, 3, ...).
QByteArray emf(const Design &design)
{
    QByteArray out;
    quint32 recordCount = 0;
    const auto record = [&](quint32 type, const std::vector<quint32> &params) {
        appendLe32(&out, type);
        appendLe32(&out, 8 + 4 * quint32(params.size()));
        for (const quint32 param : params)
            appendLe32(&out, param);
        ++recordCount;
    };

    // EMR_HEADER, 88 bytes; the size of the file, the record count and the handle count are
    // filled in at the end.
    constexpr quint32 DevicePixels[2] = { 1024, 768 };
    constexpr quint32 DeviceMillimetres[2] = { 271, 203 }; // 96 dots per inch
    constexpr quint32 Frame = Size * 2540 / 96; // the picture in hundredths of a millimetre
    record(1,
           { 0,
             0,
             Size - 1,
             Size - 1, // bounds, in device pixels, inclusive
             0,
             0,
             Frame - 1,
             Frame - 1, // frame
             0x464d4520, // " EMF"
             0x10000, // version
             0, // bytes: later
             0, // records: later
             0, // handles (16 bits) and reserved (16 bits): later
             0,
             0, // no description
             0, // no palette
             DevicePixels[0],
             DevicePixels[1],
             DeviceMillimetres[0],
             DeviceMillimetres[1] });

    record(38, { 1, 5, 0, 0, 0 }); // EMR_CREATEPEN: handle, PS_NULL, width, colour
    record(37, { 1 }); // EMR_SELECTOBJECT
    const std::vector<Shape> shapes = vectorShapes(design);
    quint32 handle = 2;
    for (const Shape &shape : shapes) {
        record(39, { handle, 0, colourRef(shape.colour), 0 }); // EMR_CREATEBRUSHINDIRECT
        record(37, { handle++ });
        const QPolygon &p = shape.points;
        switch (shape.kind) {
        case Shape::Kind::Rectangle:
        case Shape::Kind::Ellipse:
            // EMR_RECTANGLE, EMR_ELLIPSE: left, top, right, bottom, the last two inclusive
            record(shape.kind == Shape::Kind::Rectangle ? 43 : 42,
                   { quint32(p[0].x()), quint32(p[0].y()), quint32(p[1].x() - 1),
                     quint32(p[1].y() - 1) });
            break;
        case Shape::Kind::Polygon: {
            const QRect bounds = p.boundingRect();
            std::vector<quint32> params
                = { quint32(bounds.left()), quint32(bounds.top()), quint32(bounds.right()),
                    quint32(bounds.bottom()), quint32(p.size()) };
            for (const QPoint &point : p)
                params.push_back(quint32(quint16(point.x())) | quint32(quint16(point.y())) << 16);
            record(86, params); // EMR_POLYGON16
            break;
        }
        }
    }
    record(14, { 0, 16, 20 }); // EMR_EOF: no palette entries, their offset, this record's size

    putLe32(&out, 48, quint32(out.size()));
    putLe32(&out, 52, recordCount);
    putLe32(&out, 56, handle); // handle 0 is reserved, so the count is the next free handle
    return out;
}

}

QImage paint(const Design &design, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size);
    gradient.setColorAt(0, design.top);
    gradient.setColorAt(1, design.bottom);
    painter.fillRect(image.rect(), gradient);
    painter.scale(double(size) / Size, double(size) / Size);
    drawShapes(&painter, design.shapes);
    painter.end();
    return image;
}

QByteArray encode(Format format, const Design &design)
{
    switch (format) {
    case Format::Jpeg:
        return qtEncoded(paint(design), "JPEG", 90);
    case Format::Bmp:
        return qtEncoded(paint(design).convertToFormat(QImage::Format_RGB888), "BMP");
    case Format::Rle8Bmp:
        return rle8Bmp(paintFlat(vectorShapes(design)));
    case Format::Gif:
        return gif(paintFlat(vectorShapes(design)));
    case Format::Wmf:
        return wmf(design);
    case Format::Emf:
        return emf(design);
    }
    return {};
}

QString write(Format format, const Design &design, const QString &path)
{
    const QByteArray bytes = encode(format, design);
    if (bytes.isEmpty())
        return QStringLiteral("%1: this Qt cannot write the picture format").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return path + QStringLiteral(": ") + file.errorString();
    return QString();
}

}
