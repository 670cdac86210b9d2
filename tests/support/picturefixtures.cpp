// SPDX-License-Identifier: MIT
#include "picturefixtures.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QtEndian>

namespace PictureFixtures {

namespace {

// Runs ImageMagick's convert with arguments and returns an empty string on success, otherwise a
// reason; every case of write() except Rle4, Wmf and Emf comes through here.
QString runConvert(const QStringList &arguments)
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty())
        return QStringLiteral("ImageMagick's convert is not installed");
    QProcess process;
    // Merging stderr into stdout lets the single readAll() below carry convert's complaint into
    // the returned reason.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(convert, arguments);
    // A timeout, a crash or a nonzero exit all count as failure; on timeout the process is still
    // running when this returns.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QStringLiteral("convert failed: ") + QString::fromLocal8Bit(process.readAll());
    return QString();
}

QString hexName(const QColor &colour)
{
    // Gives "#rrggbb" with no alpha, a form ImageMagick's xc: canvas accepts and writeMetafile
    // trims to six hex digits.
    return colour.name(QColor::HexRgb);
}

// Two solid halves stacked, as ImageMagick arguments.
QStringList halves(const QSize &size, const QColor &top, const QColor &bottom)
{
    // Integer division gives the top half the smaller share: a height of 5 makes a top of 2 rows
    // and a bottom of 3.
    const int topHeight = size.height() / 2;
    const auto half = [&](int height, const QColor &colour) {
        return QStringList { QStringLiteral("-size"),
                             QStringLiteral("%1x%2").arg(size.width()).arg(height),
                             QStringLiteral("xc:") + hexName(colour) };
    };
    // Two xc: canvases in order, top first; -append stacks them vertically into one image of the
    // full size.
    return half(topHeight, top) + half(size.height() - topHeight, bottom)
        + QStringList { QStringLiteral("-append") };
}

// A 4-bit BMP with BI_RLE4 compression: palette index 0 is top, 1 is bottom; each row one
// encoded run per up to 254 pixels, then an end-of-line code; rows bottom-up; end-of-bitmap.
QString writeRle4(const QString &path, const QSize &size, const QColor &top, const QColor &bottom)
{
    QByteArray pixels;
    // BMP rows are stored bottom-up, so the loop starts at the last row of the picture; with
    // height 4, rows 3 and 2 (bottom colour) are written before rows 1 and 0.
    for (int row = size.height() - 1; row >= 0; --row) {
        // In RLE4 the second byte of an encoded run holds two pixel nibbles that alternate; 0x00
        // and 0x11 repeat one index, 0 or 1, across the whole run.
        const char index = row < size.height() / 2 ? 0x00 : 0x11;
        // Splits a row into runs of at most 254 pixels: a width of 300 gives runs of 254 and 46.
        for (int left = size.width(); left > 0; left -= 254) {
            pixels.append(char(qMin(left, 254)));
            pixels.append(index);
        }
        // The escape pair 0 0 ends the row.
        pixels.append('\0');
        pixels.append('\0');
    }
    // The escape pair 0 1 ends the bitmap.
    pixels.append('\0');
    pixels.append('\1');

    constexpr quint32 PaletteEntries = 16;
    // The 14-byte file header, the 40-byte info header and 16 four-byte palette entries put the
    // pixels at byte 118.
    constexpr quint32 PixelOffset = 14 + 40 + PaletteEntries * 4;
    QByteArray file("BM");
    // Total file size, then a reserved field of zero, then where the pixels begin.
    appendLe32(&file, PixelOffset + quint32(pixels.size()));
    appendLe32(&file, 0);
    appendLe32(&file, PixelOffset);
    appendLe32(&file, 40);
    appendLe32(&file, quint32(size.width()));
    // A positive height is what tells readers the rows run bottom-up.
    appendLe32(&file, quint32(size.height()));
    appendLe16(&file, 1); // planes
    appendLe16(&file, 4); // bits per pixel
    appendLe32(&file, 2); // BI_RLE4
    // For a compressed bitmap the image size must be the encoded byte count, not width times
    // height.
    appendLe32(&file, quint32(pixels.size()));
    appendLe32(&file, 2835); // 72 dpi
    appendLe32(&file, 2835);
    // Colours used is 16; the important-colours count of 0 means all of them.
    appendLe32(&file, PaletteEntries);
    appendLe32(&file, 0);
    // Palette entries are stored blue, green, red, then a zero byte; only indices 0 and 1 are
    // used, the rest are black.
    for (quint32 i = 0; i < PaletteEntries; ++i) {
        const QColor colour = i == 0 ? top : i == 1 ? bottom : QColor(Qt::black);
        file.append(char(colour.blue()));
        file.append(char(colour.green()));
        file.append(char(colour.red()));
        file.append('\0');
    }
    file.append(pixels);

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return QStringLiteral("cannot write ") + path;
    return QString();
}

// Runs the metafile writer built beside the tests (support/metafilefixture.cpp).
QString writeMetafile(const char *kind, const QString &path, const QSize &size, const QColor &top,
                      const QColor &bottom)
{
    // VELORIN_BIN_DIR, when set, names where metafile-fixture lives; otherwise the directory of
    // the running test executable is used.
    QString dir = qEnvironmentVariable("VELORIN_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    // Colours go to metafile-fixture as bare hex digits: red becomes "ff0000".
    const auto hex = [](const QColor &colour) { return hexName(colour).mid(1); };
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(dir + QStringLiteral("/metafile-fixture"),
                  { QLatin1String(kind), path, QString::number(size.width()),
                    QString::number(size.height()), hex(top), hex(bottom) });
    // The reason includes both the tool's output and QProcess's own error text, which is the only
    // clue when the program could not be started.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QStringLiteral("metafile-fixture failed: ")
            + QString::fromLocal8Bit(process.readAll()) + process.errorString();
    return QString();
}

} // namespace

QString write(Kind kind, const QString &path, const QSize &size, const QColor &top,
              const QColor &bottom)
{
    switch (kind) {
    case Kind::Gif:
        // The format prefix before the path fixes the output format whatever the file's extension.
        return runConvert(halves(size, top, bottom) << QStringLiteral("GIF:") + path);
    case Kind::Jpeg:
        return runConvert(halves(size, top, bottom)
                          << QStringLiteral("-quality") << QStringLiteral("95")
                          << QStringLiteral("JPEG:") + path);
    case Kind::Bmp:
        // BMP3 asks for the version-3 header with its 40-byte info header.
        return runConvert(halves(size, top, bottom) << QStringLiteral("BMP3:") + path);
    case Kind::Rle8:
        // ImageMagick compresses only palette BMPs, and only as RLE8.
        return runConvert(halves(size, top, bottom)
                          << QStringLiteral("-type") << QStringLiteral("Palette")
                          << QStringLiteral("-compress") << QStringLiteral("RLE")
                          << QStringLiteral("BMP3:") + path);
    case Kind::Rle4:
        return writeRle4(path, size, top, bottom);
    case Kind::Png:
        return runConvert(halves(size, top, bottom) << QStringLiteral("PNG:") + path);
    case Kind::WebP:
        return runConvert(halves(size, top, bottom)
                          << QStringLiteral("-define") << QStringLiteral("webp:lossless=true")
                          << QStringLiteral("WEBP:") + path);
    case Kind::AnimatedGif:
    case Kind::AnimatedWebP: {
        // +repage: the appended halves keep the first half's page size otherwise, which the
        // WebP writer takes for the canvas.
        QStringList frames = QStringList { QStringLiteral("(") } + halves(size, top, bottom)
            + QStringList { QStringLiteral("+repage"),
                            QStringLiteral(")"),
                            QStringLiteral("-size"),
                            QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                            QStringLiteral("xc:#00ff00"),
                            QStringLiteral("-loop"),
                            QStringLiteral("0") };
        if (kind == Kind::AnimatedGif)
            return runConvert(frames << QStringLiteral("GIF:") + path);
        return runConvert(frames << QStringLiteral("-define")
                                 << QStringLiteral("webp:lossless=true")
                                 << QStringLiteral("WEBP:") + path);
    }
    case Kind::Wmf:
        return writeMetafile("wmf", path, size, top, bottom);
    case Kind::Emf:
        return writeMetafile("emf", path, size, top, bottom);
    }
    // Reached only for a value outside the enumeration.
    return QStringLiteral("unknown kind");
}

QString writePhotoJpeg(const QString &path, int size)
{
    // The fixed seed makes the fractal the same on every run; "%1x%1" uses size for both sides, so
    // 512 gives "512x512".
    return runConvert({ QStringLiteral("-seed"), QStringLiteral("1"), QStringLiteral("-size"),
                        QStringLiteral("%1x%1").arg(size), QStringLiteral("plasma:fractal"),
                        QStringLiteral("-quality"), QStringLiteral("90"),
                        QStringLiteral("JPEG:") + path });
}

void appendLe16(QByteArray *bytes, quint16 value)
{
    char buffer[2];
    // Writes the low byte first: 2835 (0x0B13) becomes 13 0B 00 00 in appendLe32, and 1 becomes 01
    // 00 in appendLe16.
    qToLittleEndian(value, buffer);
    bytes->append(buffer, 2);
}

void appendLe32(QByteArray *bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes->append(buffer, 4);
}

} // namespace PictureFixtures
