// SPDX-License-Identifier: MIT
#include "picturedecoder.h"

#include "picturecontent.h"
#include "picturewire.h"
#include "safesvg.h"
#include "wmfrenderer.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <emf2svg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using PictureContent::Kind;

DecodedPicture failure(PictureError error)
{
    DecodedPicture result;
    result.error = error;
    return result;
}

DecodedPicture success(QImage image)
{
    DecodedPicture result;
    result.image = std::move(image);
    return result;
}

// Closes a file descriptor on scope exit.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Why a file could not be looked at or opened, from errno.
PictureError openError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return PictureError::Missing;
    case EACCES:
    case EPERM:
        return PictureError::NoPermission;
    default:
        return PictureError::Unreadable;
    }
}

} // namespace

// Reads the whole of a regular file, at most maxBytes. Anything else is turned away before it is
// opened (opening a device can have effects of its own); and since the path may be swapped
// between that look and the open, the open never blocks (a FIFO would wait for a writer) and the
// open descriptor is checked again.
PictureError readPictureFile(const QString &path, qint64 maxBytes, QByteArray *data)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return openError(errno);
    if (!S_ISREG(status.st_mode))
        return PictureError::NotRegularFile;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return openError(errno);
    const FileDescriptor file(fd);
    if (::fstat(fd, &status) != 0)
        return PictureError::Unreadable;
    if (!S_ISREG(status.st_mode))
        return PictureError::NotRegularFile;
    if (status.st_size > maxBytes)
        return PictureError::FileTooLarge;

    // The file may grow while it is read: read until the end, but never past maxBytes + 1.
    data->resize(qsizetype(status.st_size) + 1);
    qint64 length = 0;
    for (;;) {
        if (length == data->size()) {
            if (length > maxBytes)
                return PictureError::FileTooLarge;
            data->resize(qsizetype(qMin(maxBytes + 1, length * 2 + 4096)));
        }
        const ssize_t count = ::read(fd, data->data() + length, size_t(data->size() - length));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return PictureError::Unreadable;
        if (count == 0)
            break;
        length += count;
    }
    if (length > maxBytes)
        return PictureError::FileTooLarge;
    data->resize(qsizetype(length));
    return PictureError::None;
}

namespace {

// The picture scaled to size, unless it has that size already, in one of the two formats of the
// wire: RGB32 when it has no transparency, which the saver then copies to the screen as it is.
QImage scaledTo(QImage image, const QSize &size)
{
    if (image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage::Format format
        = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return std::move(image).convertToFormat(format);
}

// The picture enlarged to size (or as large), drawn straight into target's memory when it has
// some: a smooth enlargement by the painter gives the pixels QImage::scaled() gives (within one
// step of a channel) and spares a copy of the result. Null when target has no memory to give.
QImage enlargedInto(const QImage &image, const QSize &size, const PictureTarget &target)
{
    if (!target)
        return QImage();
    const QImage::Format format
        = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage destination = target(size, format);
    if (destination.isNull() || destination.size() != size || destination.format() != format)
        return QImage();
    QPainter painter(&destination);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    painter.end();
    return destination;
}

DecodedPicture decodeRaster(Kind kind, const QByteArray &data, const QSize &targetSize,
                            const PictureLimits &limits, const PictureTarget &target)
{
    // Read from the header here rather than asked of Qt's reader, whose answer for absurd
    // sizes varies by format.
    const qint64 claimed = PictureContent::claimedPixels(kind, data);
    if (claimed <= 0)
        return failure(PictureError::Corrupt);
    if (claimed > limits.maxSourcePixels)
        return failure(PictureError::TooManyPixels);
    if (!PictureContent::isComplete(kind, data))
        return failure(PictureError::Corrupt);

    // Only the reader for the kind the content shows; never a guess among every installed
    // plugin, so that no rarely used reader ever sees a hostile file.
    const char *format = kind == Kind::Jpeg ? "jpeg"
        : kind == Kind::Gif                 ? "gif"
        : kind == Kind::Png                 ? "png"
        : kind == Kind::WebP                ? "webp"
                                            : "bmp";
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Qt's own allocation limit backs up the check above.
    QImageReader::setAllocationLimit(int(limits.maxSourcePixels * 4 / (1024 * 1024)) + 1);
    const QSize sourceSize = reader.size();
    if (sourceSize.isEmpty())
        return failure(PictureError::Corrupt);

    // The JPEG reader decodes at a reduced scale when asked for a smaller size, which is most of
    // the work saved on a large cover. Scaling applies before the EXIF rotation.
    const bool isTurned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    QSize shown = sourceSize;
    if (isTurned)
        shown.transpose();
    const QSize fitted = fittedSize(shown, targetSize);
    QSize decodeSize = fitted;
    if (isTurned)
        decodeSize.transpose();
    // A picture shown larger than it is gets enlarged after the read, into the target when there
    // is one; a reduction stays QImage::scaled()'s, which averages where the painter would sample.
    const bool isEnlarged
        = target && fitted.width() >= shown.width() && fitted.height() >= shown.height();
    if (!isEnlarged && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(decodeSize);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return failure(PictureError::Corrupt);
    if (isEnlarged) {
        QImage enlarged = enlargedInto(image, fitted, target);
        if (!enlarged.isNull())
            return success(std::move(enlarged));
    }
    image = scaledTo(std::move(image), fitted);
    if (image.isNull())
        return failure(PictureError::Corrupt);
    return success(std::move(image));
}

DecodedPicture decodeWmf(const QByteArray &data, const QSize &targetSize)
{
    WmfRenderer::Picture played;
    if (!WmfRenderer::render(reinterpret_cast<const unsigned char *>(data.constData()),
                             size_t(data.size()), targetSize.width(), targetSize.height(), &played))
        return failure(PictureError::Corrupt);
    QImage image(played.width, played.height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return failure(PictureError::Corrupt);
    for (int y = 0; y < played.height; ++y)
        std::memcpy(image.scanLine(y), played.pixels.data() + qsizetype(y) * played.width,
                    size_t(played.width) * sizeof(std::uint32_t));
    return success(std::move(image));
}

struct FreeDeleter
{
    void operator()(char *memory) const { std::free(memory); }
};

DecodedPicture decodeEmf(const QByteArray &data, const QSize &targetSize)
{
    // Drawing text without a QGuiApplication aborts the program.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return failure(PictureError::Corrupt);
    // libemf2svg takes the bytes as writable and may read a record header just past the last
    // record of a file that lacks its end-of-file record: hand it a private copy with zeros
    // after the end, which read as an invalid record and stop it.
    constexpr qsizetype GuardBytes = 16;
    QByteArray contents = data;
    contents.append(QByteArray(GuardBytes, '\0'));

    generatorOptions options;
    std::memset(&options, 0, sizeof options);
    options.nameSpace = nullptr; // a namespace prefix costs a string libemf2svg never frees
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = targetSize.width();
    options.imgHeight = targetSize.height();
    char *svg = nullptr;
    size_t svgLength = 0;
    const int converted = emf2svg(contents.data(), size_t(data.size()), &svg, &svgLength, &options);
    // The output buffer exists, and is ours to free, whether or not the conversion succeeded.
    const std::unique_ptr<char, FreeDeleter> svgOwner(svg);
    if (!converted || !svg || svgLength == 0)
        return failure(PictureError::Corrupt);

    // EMF text can carry markup into the SVG; only what stays inside the document is drawn.
    const QByteArray safe
        = SafeSvg::neutralised(QByteArray::fromRawData(svg, qsizetype(svgLength)));
    if (safe.isEmpty())
        return failure(PictureError::Corrupt);
    QSvgRenderer renderer(safe);
    if (!renderer.isValid())
        return failure(PictureError::Corrupt);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    // The picture's shape is its view box's; one without a shape fills the size asked for.
    const QSizeF box = renderer.viewBoxF().size();
    const QSize size = box.isEmpty() ? targetSize
                                     : box.scaled(QSizeF(targetSize), Qt::KeepAspectRatio)
                                           .toSize()
                                           .expandedTo(QSize(1, 1))
                                           .boundedTo(targetSize);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return failure(PictureError::Corrupt);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return success(std::move(image));
}

} // namespace

DecodedPicture decodePictureData(const QByteArray &data, const QSize &targetSize,
                                 const PictureLimits &limits, const PictureTarget &target)
{
    if (!PictureWire::isValidSize(targetSize))
        return failure(PictureError::BadTargetSize);
    if (data.size() > limits.maxFileBytes)
        return failure(PictureError::FileTooLarge);

    const Kind kind = PictureContent::sniff(data);
    switch (kind) {
    case Kind::Jpeg:
    case Kind::Gif:
    case Kind::Bmp:
    case Kind::Png:
    case Kind::WebP:
        // An animated GIF or WebP shows its first frame: the reader's first read.
        return decodeRaster(kind, data, targetSize, limits, target);
    case Kind::Wmf:
    case Kind::Emf:
        // Drawn straight at the target size, so their own dimensions cost nothing.
        if (!PictureContent::isComplete(kind, data))
            return failure(PictureError::Corrupt);
        return kind == Kind::Wmf ? decodeWmf(data, targetSize) : decodeEmf(data, targetSize);
    case Kind::Unknown:
        break;
    }
    return failure(PictureError::NotAPicture);
}

DecodedPicture decodePicture(const QString &path, const QSize &targetSize,
                             const PictureLimits &limits)
{
    if (!PictureWire::isValidSize(targetSize))
        return failure(PictureError::BadTargetSize);
    QByteArray data;
    const PictureError error = readPictureFile(path, limits.maxFileBytes, &data);
    if (error != PictureError::None)
        return failure(error);
    return decodePictureData(data, targetSize, limits);
}

QSize fittedSize(const QSize &size, const QSize &target)
{
    return size.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)).boundedTo(target);
}

bool needsGuiApplication(const QByteArray &data)
{
    return PictureContent::sniff(data) == Kind::Emf;
}
