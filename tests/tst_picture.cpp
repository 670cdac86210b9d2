// SPDX-License-Identifier: MIT
#include "picturedecoder.h"
#include "picturefixtures.h"
#include "safesvg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

using PictureFixtures::appendLe16;
using PictureFixtures::appendLe32;
using PictureFixtures::Kind;

// Registering Kind and PictureError as metatypes lets QTest use them as data columns and compare
// them with QCOMPARE in the fetched rows.
Q_DECLARE_METATYPE(PictureFixtures::Kind)
Q_DECLARE_METATYPE(PictureError)

namespace {

// The two colours every fixture is painted with, Top over its upper half and Bottom over its lower
// half, as the pixel checks below expect; they differ in every channel.
const QColor Top(0xd0, 0x20, 0x30);
const QColor Bottom(0x20, 0x40, 0xc0);

// Whether every channel of actual lies within tolerance of expected (opaque).
bool isNear(QRgb actual, const QColor &expected, int tolerance)
{
    // Alpha must be exactly 255, so a translucent pixel never counts as near, whatever its colour.
    // The tolerance applies per channel: with 24, a red of expected.red() plus or minus 24 still
    // passes.
    return qAlpha(actual) == 255 && qAbs(qRed(actual) - expected.red()) <= tolerance
        && qAbs(qGreen(actual) - expected.green()) <= tolerance
        && qAbs(qBlue(actual) - expected.blue()) <= tolerance;
}

// Whether image is laid out as the wire carries it: 32-bit pixels with no padding, premultiplied
// ARGB or RGB32, and then every alpha byte really 0xff.
bool hasWireLayout(const QImage &image)
{
    // Only RGB32 counts as opaque. The row loop's condition includes isOpaque, so a premultiplied
    // image skips the alpha scan. A padded row fails the stride test: a 10-pixel row must be
    // exactly 40 bytes.
    const bool isOpaque = image.format() == QImage::Format_RGB32;
    if ((!isOpaque && image.format() != QImage::Format_ARGB32_Premultiplied)
        || image.bytesPerLine() != qsizetype(image.width()) * 4)
        return false;
    for (int y = 0; isOpaque && y < image.height(); ++y) {
        // Each row is read as 32-bit words. In Qt's 32-bit formats alpha is the top byte of the
        // native word, so row[x] >> 24 is that pixel's alpha byte.
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((row[x] >> 24) != 0xff)
                return false;
        }
    }
    return true;
}

// Hex text for failure messages. An opaque pixel prints with a leading ff, for example ffd02030.
QByteArray describe(QRgb pixel)
{
    return QByteArray::number(pixel, 16);
}

// An unreadable file gives an empty array, which callers treat as failure with
// QVERIFY(!data.isEmpty()).
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte is written. For an empty array write returns 0, which equals the size,
// so writing an empty file counts as success; the Empty input relies on this.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A 24-bit BMP header claiming width x height, and a few pixel bytes.
QByteArray hugeBmp(quint32 width, quint32 height)
{
    // The file header holds the signature, a zero file size, zero reserved fields and a pixel
    // offset of 54 (a 14-byte file header plus a 40-byte info header). The 40-byte info header
    // follows.
    QByteArray bytes("BM");
    appendLe32(&bytes, 0);
    appendLe32(&bytes, 0);
    appendLe32(&bytes, 54);
    appendLe32(&bytes, 40);
    appendLe32(&bytes, width);
    // The height field is unsigned here. bmpTopDown passes the two's complement of a negative
    // height, which a BMP reads as top-down rows of the same magnitude.
    appendLe32(&bytes, height);
    appendLe16(&bytes, 1);
    appendLe16(&bytes, 24);
    // The six zero fields are compression, image size, both resolutions and both colour counts, so
    // the pixels are plain uncompressed 24-bit data.
    for (int i = 0; i < 6; ++i)
        appendLe32(&bytes, 0);
    // Only 64 pixel bytes follow, far fewer than the header claims. The decoder has to refuse the
    // claim itself rather than run out of data.
    bytes.append(64, '\x7f');
    return bytes;
}

// A GIF whose screen and first image claim width x height.
QByteArray hugeGif(quint16 width, quint16 height)
{
    // The logical screen size comes first. Its packed byte sets the global-table flag with a size
    // field of zero, which gives two entries, followed by background index and aspect.
    QByteArray bytes("GIF89a");
    appendLe16(&bytes, width);
    appendLe16(&bytes, height);
    bytes.append("\x80\x00\x00", 3); // a global colour table of two entries
    bytes.append("\x00\x00\x00\xff\xff\xff", 6);
    // The image descriptor: separator, left and top at zero, the same huge width and height, then
    // a packed byte with no local table.
    bytes.append('\x2c');
    appendLe16(&bytes, 0);
    appendLe16(&bytes, 0);
    appendLe16(&bytes, width);
    appendLe16(&bytes, height);
    bytes.append('\0');
    bytes.append("\x02\x02\x44\x01\x00\x3b", 6); // a little image data, end, trailer
    return bytes;
}

// A PNG whose header claims width x height, then its end.
QByteArray hugePng(quint32 width, quint32 height)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // Unlike BMP, GIF and WebP, PNG stores its integers big-endian. This lambda appends one 32-bit
    // value in that order.
    const auto be32 = [&bytes](quint32 value) {
        char buffer[4];
        qToBigEndian(value, buffer);
        bytes.append(buffer, 4);
    };
    // IHDR's length is 13: width 4, height 4, then five single bytes for depth, colour type,
    // compression, filter and interlace.
    be32(13);
    bytes.append("IHDR");
    be32(width);
    be32(height);
    bytes.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    be32(0); // CRC, never reached
    // A zero-length IEND chunk with its zero CRC closes the file, so the only content is the size
    // claim.
    be32(0);
    bytes.append("IEND");
    be32(0);
    return bytes;
}

// An extended WebP whose canvas is width x height.
QByteArray hugeWebP(quint32 width, quint32 height)
{
    QByteArray bytes("RIFF");
    // The RIFF size counts everything after itself: "WEBP" (4), the VP8X chunk header (4 type plus
    // 4 size) and its 10-byte payload, which makes 22.
    appendLe32(&bytes, 4 + 8 + 10);
    bytes.append("WEBPVP8X");
    appendLe32(&bytes, 10);
    appendLe32(&bytes, 0); // flags and reserved
    // VP8X stores canvas width and height minus one as 24-bit little-endian fields. For example,
    // 16000 becomes 15999 = 0x3e7f, written as 7f 3e 00.
    for (const quint32 side : { width - 1, height - 1 }) {
        bytes.append(char(side & 0xff));
        bytes.append(char((side >> 8) & 0xff));
        bytes.append(char((side >> 16) & 0xff));
    }
    return bytes;
}

// Rewrites the frame size in a JPEG's start-of-frame segment.
bool patchJpegSize(QByteArray *jpeg, quint16 width, quint16 height)
{
    // The scan starts past the two-byte start marker and looks for an ff c0, c1 or c2
    // start-of-frame marker. The segment is marker (2), length (2) and precision (1), so height
    // sits at i+5 and width at i+7. The bound i + 9 < size keeps both two-byte writes inside the
    // array. It returns false if no such marker is found.
    for (qsizetype i = 2; i + 9 < jpeg->size(); ++i) {
        const uchar marker = uchar(jpeg->at(i + 1));
        if (uchar(jpeg->at(i)) == 0xff && marker >= 0xc0 && marker <= 0xc2) {
            qToBigEndian(height, jpeg->data() + i + 5);
            qToBigEndian(width, jpeg->data() + i + 7);
            return true;
        }
    }
    return false;
}

} // namespace

// All tests share one temporary directory. Each file gets a distinct name from a counter, so
// fixtures made by different tests and rows never overwrite one another.
class TestPicture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test function; fixture() and the data functions write into m_dir and
    // need it valid.
    void initTestCase();
    void decodesEachKindByContent_data();
    void decodesEachKindByContent();
    void keepsShapeInTargetSize_data();
    void keepsShapeInTargetSize();
    void opaqueOnlyWithoutTransparency();
    void enlargesIntoCallersMemory_data();
    void enlargesIntoCallersMemory();
    void rejectsWhatIsNoPicture_data();
    void rejectsWhatIsNoPicture();
    void rejectsTruncatedFiles_data();
    void rejectsTruncatedFiles();
    void rejectsHugeClaimsBeforeDecoding_data();
    void rejectsHugeClaimsBeforeDecoding();
    void emfTextCannotReachOtherFiles();
    void svgIsNeutralised_data();
    void svgIsNeutralised();
    void requestLineIsReadStrictly_data();
    void requestLineIsReadStrictly();

private:
    // A fixture of kind, always named .png, which none of them is: the content decides.
    QString fixture(Kind kind, const QSize &size = QSize(16, 16));

    // Lives as long as the test object, so files made in a data function still exist when the test
    // function reads them.
    QTemporaryDir m_dir;
    // Shared name counter. Both fixture() and rejectsWhatIsNoPicture advance it.
    int m_fixtures = 0;
};

void TestPicture::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestPicture::fixture(Kind kind, const QSize &size)
{
    // The counter is pre-incremented, so the first fixture is cover1.png, the second cover2.png,
    // and so on.
    const QString path = m_dir.filePath(QStringLiteral("cover%1.png").arg(++m_fixtures));
    const QString error = PictureFixtures::write(kind, path, size, Top, Bottom);
    // PictureFixtures::write returns an error text, empty on success. qFail only records the
    // failure, so an empty path is returned and callers stop with QVERIFY(!path.isEmpty()).
    if (!error.isEmpty()) {
        QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return QString();
    }
    return path;
}

void TestPicture::decodesEachKindByContent_data()
{
    QTest::addColumn<Kind>("kind");
    // The per-channel tolerance for the colour checks. Lossy JPEG gets 24; every other kind must
    // match exactly.
    QTest::addColumn<int>("tolerance");
    QTest::newRow("gif") << Kind::Gif << 0;
    QTest::newRow("jpeg") << Kind::Jpeg << 24;
    QTest::newRow("bmp") << Kind::Bmp << 0;
    QTest::newRow("rle8") << Kind::Rle8 << 0;
    QTest::newRow("rle4") << Kind::Rle4 << 0;
    QTest::newRow("wmf") << Kind::Wmf << 0;
    QTest::newRow("emf") << Kind::Emf << 0;
    QTest::newRow("png") << Kind::Png << 0;
    QTest::newRow("webp") << Kind::WebP << 0;
    // The first frame, not the green second one.
    QTest::newRow("animatedGif") << Kind::AnimatedGif << 0;
    QTest::newRow("animatedWebp") << Kind::AnimatedWebP << 0;
}

void TestPicture::decodesEachKindByContent()
{
    QFETCH(Kind, kind);
    QFETCH(int, tolerance);
    const QString path = fixture(kind);
    QVERIFY(!path.isEmpty());

    // The fixture is square: it comes fitted to the target's height.
    const DecodedPicture picture = decodePicture(path, QSize(12, 10));
    QCOMPARE(picture.error, PictureError::None);
    QCOMPARE(picture.image.size(), QSize(10, 10));
    QVERIFY(hasWireLayout(picture.image));
    // Away from the seam, which scaling and anti-aliasing blend.
    const QRgb top = picture.image.pixel(6, 2);
    const QRgb bottom = picture.image.pixel(6, 7);
    QVERIFY2(isNear(top, Top, tolerance), describe(top));
    QVERIFY2(isNear(bottom, Bottom, tolerance), describe(bottom));
}

void TestPicture::keepsShapeInTargetSize_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    // JPEG takes the reduced-scale path when shrinking. Every kind comes back as large as fits in
    // the size asked for, with its shape kept: the field centres it.
    QTest::newRow("jpegShrunk") << Kind::Jpeg << QSize(64, 64) << QSize(7, 5);
    QTest::newRow("jpegEnlarged") << Kind::Jpeg << QSize(16, 16) << QSize(40, 30);
    QTest::newRow("jpegSquareInSquare") << Kind::Jpeg << QSize(32, 32) << QSize(20, 20);
    QTest::newRow("jpegWideInTall") << Kind::Jpeg << QSize(40, 20) << QSize(10, 30);
    QTest::newRow("gifOnePixel") << Kind::Gif << QSize(16, 16) << QSize(1, 1);
    QTest::newRow("bmpFlat") << Kind::Bmp << QSize(16, 16) << QSize(300, 2);
    QTest::newRow("rle8Odd") << Kind::Rle8 << QSize(13, 7) << QSize(17, 9);
    QTest::newRow("wmfTall") << Kind::Wmf << QSize(16, 16) << QSize(5, 40);
    QTest::newRow("emfWide") << Kind::Emf << QSize(16, 16) << QSize(40, 5);
}

void TestPicture::keepsShapeInTargetSize()
{
    QFETCH(Kind, kind);
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    const QString path = fixture(kind, source);
    QVERIFY(!path.isEmpty());

    const DecodedPicture picture = decodePicture(path, target);
    QCOMPARE(picture.error, PictureError::None);
    QVERIFY(hasWireLayout(picture.image));
    // The expected size is the source fitted inside the target with its shape kept, and never
    // smaller than 1x1. For example, 40x20 into 10x30 is width-limited, giving 10 by 20*10/40 = 5,
    // so 10x5.
    const QSize shown = source.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    const QSize size = picture.image.size();
    // Never beyond the target; a metafile's own rounding may differ by a pixel.
    QVERIFY2(size.width() <= target.width() && size.height() <= target.height(),
             qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    QVERIFY2(qAbs(size.width() - shown.width()) <= 1 && qAbs(size.height() - shown.height()) <= 1,
             qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    // The colour check needs at least 4 rows, so that the quarter and three-quarter rows fall in
    // different halves. bmpFlat (2x2) and gifOnePixel (1x1) skip it. Tolerance 40 absorbs blending
    // after heavy scaling.
    if (size.height() >= 4) {
        const int x = size.width() / 2;
        const QRgb top = picture.image.pixel(x, size.height() / 4);
        const QRgb bottom = picture.image.pixel(x, size.height() * 3 / 4);
        QVERIFY2(isNear(top, Top, 40), describe(top));
        QVERIFY2(isNear(bottom, Bottom, 40), describe(bottom));
    }
}

// An opaque picture comes as RGB32, which the saver copies to the screen as it stands, so every
// alpha byte must really be 0xff; anything with transparency stays premultiplied.
void TestPicture::opaqueOnlyWithoutTransparency()
{
    const QString jpeg = fixture(Kind::Jpeg);
    QVERIFY(!jpeg.isEmpty());
    const DecodedPicture opaque = decodePicture(jpeg, QSize(20, 20));
    QCOMPARE(opaque.error, PictureError::None);
    QCOMPARE(opaque.image.format(), QImage::Format_RGB32);
    QVERIFY(hasWireLayout(opaque.image));

    // A 16x16 picture, Top in rows 0 to 7 and fully transparent in rows 8 to 15, saved as PNG so
    // it keeps its alpha.
    QImage halfClear(16, 16, QImage::Format_ARGB32);
    halfClear.fill(Top);
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            halfClear.setPixelColor(x, y, Qt::transparent);
    const QString png = m_dir.filePath(QStringLiteral("halfClear.png"));
    QVERIFY(halfClear.save(png, "PNG"));
    const DecodedPicture clear = decodePicture(png, QSize(20, 20));
    QCOMPARE(clear.error, PictureError::None);
    QCOMPARE(clear.image.format(), QImage::Format_ARGB32_Premultiplied);
    // At 20x20, row 18 lies in the transparent half and row 2 in the opaque half.
    QCOMPARE(qAlpha(clear.image.pixel(10, 18)), 0);
    QVERIFY(isNear(clear.image.pixel(10, 2), Top, 8));
}

void TestPicture::enlargesIntoCallersMemory_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("isInTarget");
    // Data rows are built here, after initTestCase, so m_dir is already valid. Both files are
    // reused by every row.
    const QString jpeg = fixture(Kind::Jpeg, QSize(16, 16));
    QImage halfClear(12, 12, QImage::Format_ARGB32);
    halfClear.fill(Top);
    for (int y = 6; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            halfClear.setPixelColor(x, y, QColor(0x20, 0x40, 0xc0, 0x60));
    const QString png = m_dir.filePath(QStringLiteral("halfClearSmall.png"));
    QVERIFY(halfClear.save(png, "PNG"));
    // An enlargement is drawn where the caller says; a reduction stays the decoder's own.
    QTest::newRow("jpegEnlarged") << jpeg << QSize(40, 30) << true;
    QTest::newRow("jpegSameSize") << jpeg << QSize(16, 16) << true;
    QTest::newRow("pngTranslucentEnlarged") << png << QSize(31, 45) << true;
    QTest::newRow("jpegShrunk") << jpeg << QSize(7, 5) << false;
}

// The caller's rows are longer than the picture's: the decoder writes each row where it starts
// and nothing past its end, and the pixels are those the decoder gives on its own.
void TestPicture::enlargesIntoCallersMemory()
{
    QFETCH(QString, file);
    QFETCH(QSize, target);
    QFETCH(bool, isInTarget);
    const QByteArray data = readAll(file);
    QVERIFY(!data.isEmpty());
    // The same bytes are decoded twice. This first result, in the decoder's own memory, is the
    // reference for size, format and pixels.
    const DecodedPicture own = decodePictureData(data, target);
    QCOMPARE(own.error, PictureError::None);

    // Each row gets 12 bytes beyond the picture's own 4 bytes per pixel, pre-filled with 0x5a. Any
    // of these bytes changing means the decoder wrote past a row's end.
    constexpr qsizetype Padding = 12;
    constexpr char Untouched = char(0x5a);
    QByteArray memory;
    qsizetype rowBytes = 0;
    // The decoder calls this with the size and format it wants. The QImage wraps memory without
    // copying it, so drawn.image points into memory, which stays alive until the end of this
    // function.
    const PictureTarget into = [&](const QSize &size, QImage::Format format) {
        rowBytes = qsizetype(size.width()) * 4 + Padding;
        memory = QByteArray(rowBytes * size.height(), Untouched);
        return QImage(reinterpret_cast<uchar *>(memory.data()), size.width(), size.height(),
                      rowBytes, format);
    };
    const DecodedPicture drawn = decodePictureData(data, target, PictureLimits(), into);
    QCOMPARE(drawn.error, PictureError::None);
    QCOMPARE(drawn.image.size(), own.image.size());
    QCOMPARE(drawn.image.format(), own.image.format());
    // Pointer identity shows whether the decoder drew into the caller's buffer. For a reduction it
    // keeps its own image, so the comparison is false.
    QCOMPARE(drawn.image.constBits() == reinterpret_cast<const uchar *>(memory.constData()),
             isInTarget);
    for (int y = 0; y < own.image.height(); ++y) {
        for (int x = 0; x < own.image.width(); ++x) {
            const QRgb a = drawn.image.pixel(x, y);
            const QRgb b = own.image.pixel(x, y);
            // Every channel, alpha included, may differ by at most 1 from the reference, which
            // allows rounding differences between the two drawing paths.
            QVERIFY2(qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1
                         && qAbs(qBlue(a) - qBlue(b)) <= 1 && qAbs(qAlpha(a) - qAlpha(b)) <= 1,
                     describe(a) + " against " + describe(b));
        }
        // The padding tail of row y starts at y * rowBytes + rowBytes - Padding. It is checked
        // only when the picture was drawn there.
        if (isInTarget)
            QCOMPARE(memory.mid(y * rowBytes + rowBytes - Padding, Padding),
                     QByteArray(Padding, Untouched));
    }
}

namespace {
// The kinds of bad input rejectsWhatIsNoPicture builds on disk before decoding.
enum class Input { Missing, Directory, Fifo, Text, Empty, OverFileLimit, OverPixelLimit };
}
Q_DECLARE_METATYPE(Input)

void TestPicture::rejectsWhatIsNoPicture_data()
{
    QTest::addColumn<Input>("input");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<PictureError>("expected");
    const QSize size(8, 8);
    QTest::newRow("missing") << Input::Missing << size << PictureError::Missing;
    QTest::newRow("directory") << Input::Directory << size << PictureError::NotRegularFile;
    // Opened for reading, a FIFO without a writer would block the decoder for good.
    QTest::newRow("fifo") << Input::Fifo << size << PictureError::NotRegularFile;
    QTest::newRow("text") << Input::Text << size << PictureError::NotAPicture;
    QTest::newRow("empty") << Input::Empty << size << PictureError::NotAPicture;
    QTest::newRow("overFileLimit") << Input::OverFileLimit << size << PictureError::FileTooLarge;
    QTest::newRow("overPixelLimit") << Input::OverPixelLimit << size << PictureError::TooManyPixels;
    // Text content would otherwise give NotAPicture. Since these rows expect BadTargetSize, a
    // zero-width or 20000x20000 target is judged before the content.
    QTest::newRow("emptyTarget") << Input::Text << QSize(0, 8) << PictureError::BadTargetSize;
    QTest::newRow("hugeTarget") << Input::Text << QSize(20000, 20000)
                                << PictureError::BadTargetSize;
}

void TestPicture::rejectsWhatIsNoPicture()
{
    QFETCH(Input, input);
    QFETCH(QSize, target);
    QFETCH(PictureError, expected);

    // A fresh numbered path. The Missing case writes nothing, so the file does not exist.
    QString path = m_dir.filePath(QStringLiteral("input%1").arg(++m_fixtures));
    PictureLimits limits;
    switch (input) {
    case Input::Missing:
        break;
    case Input::Directory:
        path = m_dir.path();
        break;
    case Input::Fifo:
        // mkfifo makes a named pipe that no process ever opens for writing.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Input::Text:
        QVERIFY(writeAll(path, "Not a picture, just words.\n"));
        break;
    case Input::Empty:
        QVERIFY(writeAll(path, QByteArray()));
        break;
    case Input::OverFileLimit:
        path = fixture(Kind::Bmp);
        // One byte under the fixture's real size, so the file is just too large.
        limits.maxFileBytes = QFileInfo(path).size() - 1;
        break;
    case Input::OverPixelLimit:
        path = fixture(Kind::Bmp);
        // The default fixture is 16x16, so a limit of 255 pixels is one short of the source.
        limits.maxSourcePixels = 16 * 16 - 1;
        break;
    }

    const DecodedPicture picture = decodePicture(path, target, limits);
    QCOMPARE(picture.error, expected);
    // On any error the image must be null, not partly decoded.
    QVERIFY(picture.image.isNull());
}

void TestPicture::rejectsTruncatedFiles_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("dropped"); // bytes cut from the end; 0 for half the file
    // Qt decodes every one of the raster cases, filling the missing part with grey or garbage.
    QTest::newRow("jpegHalf") << Kind::Jpeg << 0;
    QTest::newRow("jpegNoEnd") << Kind::Jpeg << 2;
    QTest::newRow("gifLastBlock") << Kind::Gif << 3;
    QTest::newRow("bmpHalf") << Kind::Bmp << 0;
    QTest::newRow("bmpLastByte") << Kind::Bmp << 1;
    QTest::newRow("rle8NoEnd") << Kind::Rle8 << 2;
    QTest::newRow("pngNoEnd") << Kind::Png << 1;
    QTest::newRow("webpHalf") << Kind::WebP << 0;
    QTest::newRow("wmfHalf") << Kind::Wmf << 0;
    QTest::newRow("emfNoEnd") << Kind::Emf << 20;
}

void TestPicture::rejectsTruncatedFiles()
{
    QFETCH(Kind, kind);
    QFETCH(int, dropped);
    const QString path = fixture(kind);
    QVERIFY(!path.isEmpty());
    const QByteArray whole = readAll(path);
    // Ensures something is left after the cut. With dropped at 0 it only requires a non-empty
    // file.
    QVERIFY(whole.size() > 2 * dropped);
    // With dropped at 0 the first half is kept, so a 1000-byte file becomes 500 bytes. Otherwise
    // that many bytes are cut from the end, for example 20 for emfNoEnd.
    QVERIFY(writeAll(path, whole.left(dropped ? whole.size() - dropped : whole.size() / 2)));

    const DecodedPicture picture = decodePicture(path, QSize(8, 8));
    // Corrupt is expected even for the kinds Qt would still draw from partial data.
    QCOMPARE(picture.error, PictureError::Corrupt);
    QVERIFY(picture.image.isNull());
}

void TestPicture::rejectsHugeClaimsBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a real JPEG, its frame size rewritten
    QTest::newRow("bmp") << hugeBmp(100000, 100000);
    QTest::newRow("bmpTopDown") << hugeBmp(100000, quint32(-100000));
    // 65535 is the largest value GIF's 16-bit size fields can hold.
    QTest::newRow("gif") << hugeGif(65535, 65535);
    QTest::newRow("jpeg") << QByteArray();
    QTest::newRow("png") << hugePng(60000, 60000);
    QTest::newRow("webp") << hugeWebP(16000, 16000);
}

void TestPicture::rejectsHugeClaimsBeforeDecoding()
{
    QFETCH(QByteArray, content);
    // An empty content column means a real JPEG fixture with its start-of-frame size rewritten to
    // 60000x60000, which fits JPEG's 16-bit fields.
    if (content.isEmpty()) {
        content = readAll(fixture(Kind::Jpeg));
        QVERIFY(patchJpegSize(&content, 60000, 60000));
    }

    // The claim alone is refused: nothing of that size is ever allocated.
    const DecodedPicture picture = decodePictureData(content, QSize(8, 8));
    // TooManyPixels, not Corrupt: the size claim is refused before any pixel data is looked at.
    QCOMPARE(picture.error, PictureError::TooManyPixels);
}

// libemf2svg copies EMF text into the SVG unescaped; this EMF's text closes its element and adds
// an <image> naming a local picture that would cover the whole EMF in green. The EMF still
// renders, its own colours and no green: the named file is never drawn.
void TestPicture::emfTextCannotReachOtherFiles()
{
    const QString named = m_dir.filePath(QStringLiteral("named.png"));
    // The green file the injected <image> names. If it were drawn, green would cover the whole
    // 100x100 EMF.
    QImage green(8, 8, QImage::Format_RGB32);
    green.fill(Qt::green);
    QVERIFY(green.save(named, "PNG"));
    const QString path = m_dir.filePath(QStringLiteral("inject.emf"));
    // The fixture helper is found through VELORIN_BIN_DIR, or otherwise in the test's own
    // directory.
    QString dir = qEnvironmentVariable("VELORIN_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    // The text closes a CDATA section and its <text> element, adds the image stretched over
    // 100x100, then reopens both so the surrounding markup stays balanced.
    const QString text = QStringLiteral("]]></text><image x=\"0\" y=\"0\" width=\"100\" "
                                        "height=\"100\" preserveAspectRatio=\"none\" "
                                        "xlink:href=\"%1\"/><text><![CDATA[")
                             .arg(named);
    QProcess writer;
    // Arguments are kind, output path, width, height, the two colours as six hex digits
    // (QColor::name() without its leading '#'), and the text to embed.
    writer.start(dir + QStringLiteral("/metafile-fixture"),
                 { QStringLiteral("emf"), path, QStringLiteral("100"), QStringLiteral("100"),
                   Top.name().mid(1), Bottom.name().mid(1), text });
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitCode(), 0);

    const DecodedPicture picture = decodePicture(path, QSize(20, 20));
    QCOMPARE(picture.error, PictureError::None);
    // At 20x20, row 5 lies in the upper half and row 15 in the lower half, and both must match
    // exactly.
    QVERIFY2(isNear(picture.image.pixel(10, 5), Top, 0), describe(picture.image.pixel(10, 5)));
    QVERIFY2(isNear(picture.image.pixel(10, 15), Bottom, 0), describe(picture.image.pixel(10, 15)));
    // Top and Bottom both have low green channels, while the named picture is full green. Any of
    // its pixels would push green to 0x80 or above somewhere.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            QVERIFY(qGreen(picture.image.pixel(x, y)) < 0x80);
}

void TestPicture::svgIsNeutralised_data()
{
    QTest::addColumn<QByteArray>("svg");
    // When kept is empty, the whole output must be empty.
    QTest::addColumn<QByteArray>("kept"); // must appear in the output; empty: output empty
    QTest::addColumn<QByteArray>("gone"); // must not
    const QByteArray open("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                          "xmlns:xlink=\"http://www.w3.org/1999/xlink\">");
    const QByteArray close("</svg>");
    // The image element goes, together with its child title, while the sibling rect survives.
    QTest::newRow("fileImage") << open
            + "<image xlink:href=\"/etc/x.png\"><title>t</title>"
              "</image><rect width=\"1\"/>"
            + close << QByteArray("<rect")
                               << QByteArray("image");
    QTest::newRow("plainHrefImage") << open + "<image href=\"file:///etc/x.png\"/>" + close
                                    << QByteArray("<svg") << QByteArray("image");
    // An SVG data image is dropped, but a PNG data image is kept as written (next row).
    QTest::newRow("svgDataImage") << open + "<image xlink:href=\"data:image/svg+xml;base64,AA\"/>"
            + close << QByteArray("<svg")
                                  << QByteArray("image");
    QTest::newRow("pngDataImage") << open + "<image xlink:href=\"data:image/png;base64,AA\"/>"
            + close << QByteArray("data:image/png;base64,AA")
                                  << QByteArray("file");
    // The use element is kept while its reference to another file is removed; a local #a reference
    // stays.
    QTest::newRow("externalUse") << open + "<use xlink:href=\"other.svg#a\"/>" + close
                                 << QByteArray("<use") << QByteArray("other.svg");
    QTest::newRow("localUse") << open + "<use xlink:href=\"#a\"/>" + close
                              << QByteArray("xlink:href=\"#a\"") << QByteArray("other");
    // External url() references in both the attribute and the style are removed, spaces and quotes
    // included; a local url(#p) stays.
    QTest::newRow("externalFill") << open
            + "<rect fill=\"url(file:///x#p)\" "
              "style=\"fill:url( 'x.svg#p')\"/>"
            + close << QByteArray("<rect")
                                  << QByteArray("url");
    QTest::newRow("localFill") << open + "<rect fill=\"url(#p)\"/>" + close << QByteArray("url(#p)")
                               << QByteArray("file");
    // script, style with @import and foreignObject are all removed, leaving the svg element.
    QTest::newRow("script") << open
            + "<script>alert(1)</script><style>@import 'x.css';</style>"
              "<foreignObject><p/></foreignObject>"
            + close << QByteArray("<svg")
                            << QByteArray("import");
    // CDATA text comes back as ordinary escaped text.
    QTest::newRow("cdataText") << open + "<text><![CDATA[a < b]]></text>" + close
                               << QByteArray("a &lt; b") << QByteArray("CDATA");
    // The external entity must not be expanded into the output.
    QTest::newRow("externalEntity")
        << "<!DOCTYPE svg [<!ENTITY e SYSTEM \"/etc/passwd\">]>" + open + "<text>&e;</text>" + close
        << QByteArray("<text") << QByteArray("passwd");
    // An unclosed element is not well-formed XML, so the output is empty.
    QTest::newRow("notXml") << open + "<rect>" << QByteArray() << QByteArray();
}

void TestPicture::svgIsNeutralised()
{
    QFETCH(QByteArray, svg);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, gone);
    // Works on bytes alone; no file is read or written.
    const QByteArray out = SafeSvg::neutralised(svg);
    if (kept.isEmpty()) {
        QCOMPARE(out, QByteArray());
        return;
    }
    QVERIFY2(out.contains(kept), out.constData());
    QVERIFY2(!out.contains(gone), out.constData());
}

void TestPicture::requestLineIsReadStrictly_data()
{
    // A request's line for a helper given three buffers; nothing ambiguous passes.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    // The fields are buffer index, width, height and path byte count. Parsing with 3 buffers
    // allows indexes 0 to 2, so 3 is refused.
    QTest::newRow("good") << QByteArray("2 640 480 12") << true;
    // A path byte count from 1 to 4096 is accepted; 0 and 4097 are refused.
    QTest::newRow("longestPath") << QByteArray("0 1 1 4096") << true;
    QTest::newRow("noSuchBuffer") << QByteArray("3 1 1 5") << false;
    // Fields must be unsigned digits separated by exactly one space: no empty field, sign,
    // six-digit value, missing field or trailing space.
    QTest::newRow("emptyField") << QByteArray("0  1 1 5") << false;
    QTest::newRow("sign") << QByteArray("+0 1 1 5") << false;
    QTest::newRow("sixDigits") << QByteArray("0 100000 1 5") << false;
    QTest::newRow("emptyPath") << QByteArray("0 1 1 0") << false;
    QTest::newRow("pathTooLong") << QByteArray("0 1 1 4097") << false;
    QTest::newRow("threeFields") << QByteArray("0 1 1") << false;
    QTest::newRow("trailingSpace") << QByteArray("0 1 1 5 ") << false;
}

void TestPicture::requestLineIsReadStrictly()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    const std::optional<PictureWire::Request> request = PictureWire::parseRequestLine(line, 3);
    QCOMPARE(request.has_value(), ok);
    // Field values are checked only for the good row; the round trip below also runs only once.
    if (!ok || line != "2 640 480 12")
        return;
    QCOMPARE(request->buffer, 2);
    QCOMPARE(request->size, QSize(640, 480));
    QCOMPARE(request->pathBytes, 12);
    // What the saver writes reads back as it was meant.
    const QByteArray written = PictureWire::requestLine(1, QSize(33, 44), "/a b\n");
    QVERIFY(written.endsWith('\n'));
    const auto parsed = PictureWire::parseRequestLine(written.chopped(1), 3);
    QVERIFY(parsed);
    QCOMPARE(parsed->buffer, 1);
    QCOMPARE(parsed->size, QSize(33, 44));
    QCOMPARE(parsed->pathBytes, 5);
}

QTEST_MAIN(TestPicture)
#include "tst_picture.moc"
