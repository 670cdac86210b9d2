// SPDX-License-Identifier: MIT
// velorin-picture: decodes one picture file for the saver and hands over its pixels (the
// invocations and the format are in picturewire.h). The saver keeps one started ahead
// of need, waiting for its request on standard input, uses it for one picture and kills it at its
// own time limit; the limits set here keep a runaway decoder from taking the machine with it
// first.

#include "picturedecoder.h"
#include "picturewire.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VELORIN_PICTURE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORIN_PICTURE_ASAN 1
#endif
#endif

namespace {

// The saver's memory file, once mapped.
struct PixelsMapping
{
    void *address = nullptr;
    qint64 bytes = 0;
};
PixelsMapping g_pixels;

namespace HelperLimits {
// Below the saver's five-second wall-clock limit, so that a decoder spinning on the CPU dies
// from SIGXCPU; the wall-clock limit still catches one blocked on I/O.
constexpr rlim_t CpuSeconds = 4;
// Qt and the decoder libraries map about 300 MiB of address space before decoding; the largest
// source PictureLimits lets through (50 Mpixels of 4 bytes) and its scaled copy fit in the rest.
constexpr rlim_t AddressSpaceBytes = rlim_t(1) << 30;
}

// Lowers a limit, never raising one that the environment has set lower.
void lowerLimit(int resource, rlim_t value)
{
    rlimit limit;
    if (::getrlimit(resource, &limit) != 0)
        return;
    if (limit.rlim_max != RLIM_INFINITY)
        value = std::min(value, limit.rlim_max);
    limit.rlim_cur = value;
    limit.rlim_max = value;
    ::setrlimit(resource, &limit);
}

void setLimits()
{
    lowerLimit(RLIMIT_CPU, HelperLimits::CpuSeconds);
    lowerLimit(RLIMIT_CORE, 0); // a crash on a hostile file leaves nothing on disk
#ifndef VELORIN_PICTURE_ASAN
    // AddressSanitizer reserves terabytes of address space for its shadow memory, so a
    // sanitizer build runs without this one.
    lowerLimit(RLIMIT_AS, HelperLimits::AddressSpaceBytes);
#endif
}

// The exit status that tells the saver why there is no picture (see picturewire.h).
int exitStatus(PictureError error)
{
    return int(error);
}

// A number of decimal digits only, at most max.
std::optional<int> parseNumber(const char *text, int max)
{
    if (!*text)
        return std::nullopt;
    int value = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        value = value * 10 + (*c - '0');
        if (value > max)
            return std::nullopt;
    }
    return value;
}

// A side of the size asked for, within PictureWire's bounds.
std::optional<int> parseSide(const char *text)
{
    return parseNumber(text, PictureWire::MaxSide);
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The helper must never reach the display server: a decoder bug then has no connection to abuse,
// and start-up stays short. Qt's offscreen platform still gives EMF text its fonts.
void isolateFromDisplay()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
}

// Reads the request of --stdin mode: everything up to the end of input, at most
// PictureWire::MaxRequestBytes. False on a read error or a longer request.
bool readRequest(QByteArray *request)
{
    request->resize(PictureWire::MaxRequestBytes + 1);
    qsizetype length = 0;
    for (;;) {
        const ssize_t count
            = ::read(STDIN_FILENO, request->data() + length, size_t(request->size() - length));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        length += count;
        if (length > PictureWire::MaxRequestBytes)
            return false;
    }
    request->resize(length);
    return true;
}

// Pays, ahead of the request, for what a helper's first decode costs beyond the decode itself:
// loading the readers of the formats we decode, faulting in their code, starting Qt's worker
// threads, growing the heap and taking the pages of the memory file. A first decode costs several
// times a later one of the same picture, and most of it is that. A helper lives for one picture,
// so memory freed here is kept for it (the allocator would otherwise hand large blocks back to the
// system at once, and fault them in again). Nothing from outside reaches a reader here: the one
// picture decoded is made on the spot.
void warmUp(int pixelsFd)
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // A helper may wait minutes for its picture; the threads of the scaling and conversion stay.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    for (const char *format : { "jpeg", "gif", "png", "webp" }) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader reader(&empty, format);
        reader.setAutoDetectImageFormat(false);
        reader.canRead();
    }
    // From here on a request is served at once: the saver may send it now.
    if (!writeAll(STDOUT_FILENO, &PictureWire::ReadyMark, 1))
        return;
    // A request already waiting (the helper was started for it, or had no time to get ready)
    // is served first: what follows only pays off ahead of one. Each step looks again.
    const auto isRequestWaiting = [] {
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        return ::poll(&input, 1, 0) != 0;
    };
    if (isRequestWaiting())
        return;

    // The saver sizes the memory file for the field it expects to ask for (or leaves it empty
    // when it has no idea yet). The picture decoded here has as many pixels as that field, so
    // that it takes every step a cover for it takes (the smooth scaling too) with as much memory.
    struct stat status;
    const qint64 fieldBytes = ::fstat(pixelsFd, &status) == 0 ? qint64(status.st_size) : 0;
    constexpr int Source = 1024;
    const int side
        = fieldBytes > 0 ? std::clamp(int(std::sqrt(double(fieldBytes) / 4)), 16, 4096) : 768;
    QImage grey(Source, Source, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!grey.save(&buffer, "JPEG"))
        return;
    decodePictureData(jpeg, QSize(side, side));

    // The memory file, mapped and written once here, so that its pages are the helper's before the
    // picture's turn comes: the first write to a page costs far more than the copy. The saver
    // never shrinks the file, so the mapping never reaches past its end.
    if (fieldBytes > 0 && !isRequestWaiting()) {
        void *address = ::mmap(nullptr, size_t(fieldBytes), PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_POPULATE, pixelsFd, 0);
        if (address != MAP_FAILED) {
            std::memset(address, 0, size_t(fieldBytes));
            g_pixels = { address, fieldBytes };
        }
    }

    // Once more: the first decode of a size costs several times the next one, which is what the
    // picture's own then costs.
    if (!isRequestWaiting())
        decodePictureData(jpeg, QSize(side, side));
}

// Copies pixelBytes of pixels to the start of the memory file fd, which holds at least that
// many: through the mapping made at the warm-up when it is large enough (the saver only ever
// grows the file), else through a new one.
bool copyToPixelsFile(int fd, const char *pixels, qint64 pixelBytes)
{
    if (g_pixels.bytes < pixelBytes) {
        if (g_pixels.address)
            ::munmap(g_pixels.address, size_t(g_pixels.bytes));
        g_pixels = {};
        void *address
            = ::mmap(nullptr, size_t(pixelBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED)
            return false;
        g_pixels = { address, pixelBytes };
    }
    std::memcpy(g_pixels.address, pixels, size_t(pixelBytes));
    return true;
}

// Decodes data for a field of size and answers: the header and the pixels on standard output, or
// (pixelsFd >= 0) the pixels into the saver's memory file and then the header.
int decodeAndWrite(const QByteArray &data, const QSize &size, int pixelsFd)
{
    const DecodedPicture picture = decodePictureData(data, size);
    if (!picture.isOk()) {
        std::fprintf(stderr, "velorin-picture: %s\n", pictureErrorText(picture.error));
        return exitStatus(picture.error);
    }

    const QImage &image = picture.image;
    const QSize shown = image.size();
    if (!PictureWire::isValidSize(shown) || !PictureWire::fitsWithin(shown, size)
        || (image.format() != QImage::Format_ARGB32_Premultiplied
            && image.format() != QImage::Format_RGB32)
        || image.bytesPerLine() != qsizetype(shown.width()) * 4) {
        std::fputs("velorin-picture: internal error: unexpected image layout\n", stderr);
        return exitStatus(PictureError::Failed);
    }
    const QByteArray header = PictureWire::header(shown,
                                                  image.format() == QImage::Format_RGB32
                                                      ? PictureWire::Layout::Opaque
                                                      : PictureWire::Layout::Premultiplied);
    const char *pixels = reinterpret_cast<const char *>(image.constBits());
    const qint64 pixelBytes = PictureWire::pixelBytes(shown);
    bool isWritten = false;
    if (pixelsFd >= 0) {
        // The saver sized the file for at least the size it asked for; anything else is not its
        // file.
        struct stat status;
        isWritten = ::fstat(pixelsFd, &status) == 0 && S_ISREG(status.st_mode)
            && status.st_size >= PictureWire::pixelBytes(size)
            && copyToPixelsFile(pixelsFd, pixels, pixelBytes)
            && writeAll(STDOUT_FILENO, header.constData(), header.size());
    } else {
        isWritten = writeAll(STDOUT_FILENO, header.constData(), header.size())
            && writeAll(STDOUT_FILENO, pixels, pixelBytes);
    }
    if (!isWritten) {
        std::fputs("velorin-picture: cannot write the picture\n", stderr);
        return exitStatus(PictureError::Failed);
    }
    return 0;
}

// The descriptor of --pixels-fd: an open one above the standard three.
std::optional<int> parseDescriptor(const char *text)
{
    const std::optional<int> value = parseNumber(text, 999999);
    if (!value || *value <= STDERR_FILENO || ::fcntl(*value, F_GETFD) < 0)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    setLimits();
    // A saver that has given up closes the pipe; writing then fails instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);

    const bool isWaiting = argc == 4 && std::strcmp(argv[1], PictureWire::StdinOption) == 0;
    std::optional<int> pixelsFd;
    if (isWaiting && std::strcmp(argv[2], PictureWire::PixelsFdOption) == 0)
        pixelsFd = parseDescriptor(argv[3]);
    if (argc != 4 || (isWaiting && !pixelsFd)) {
        std::fputs("usage: velorin-picture <width> <height> <path>\n"
                   "       velorin-picture --stdin --pixels-fd <n>   (the saver's way: the three "
                   "read from standard input, the pixels into memory file n)\n",
                   stderr);
        return exitStatus(PictureError::BadArguments);
    }

    isolateFromDisplay();
    // Qt reads its own options (-platform, -display, ...) from the arguments: it gets only the
    // program's name, so that no path can pass for one.
    int qtArgc = 1;
    char *qtArgv[] = { argv[0], nullptr };
    std::unique_ptr<QCoreApplication> app;

    QByteArray widthText;
    QByteArray heightText;
    QString path;
    if (isWaiting) {
        // Started ahead of need: everything that does not depend on the request is done before
        // it arrives, the GUI application object (EMF text needs it) included.
        app.reset(new QGuiApplication(qtArgc, qtArgv));
        warmUp(*pixelsFd);
        QByteArray request;
        std::optional<PictureWire::Request> parsed;
        if (readRequest(&request))
            parsed = PictureWire::parseRequest(request);
        if (!parsed) {
            // End of input with no request is how a saver that no longer needs us says so.
            if (!request.isEmpty())
                std::fputs("velorin-picture: bad request\n", stderr);
            return exitStatus(PictureError::BadArguments);
        }
        widthText = parsed->width;
        heightText = parsed->height;
        path = QFile::decodeName(parsed->path);
    } else {
        widthText = argv[1];
        heightText = argv[2];
        path = QFile::decodeName(argv[3]);
    }

    const std::optional<int> width = parseSide(widthText.constData());
    const std::optional<int> height = parseSide(heightText.constData());
    if (!width || !height || !PictureWire::isValidSize(QSize(*width, *height))) {
        std::fputs("velorin-picture: size out of range\n", stderr);
        return exitStatus(PictureError::BadTargetSize);
    }
    const QSize size(*width, *height);

    QByteArray data;
    const PictureError readError = readPictureFile(path, PictureLimits().maxFileBytes, &data);
    if (readError != PictureError::None) {
        std::fprintf(stderr, "velorin-picture: %s\n", pictureErrorText(readError));
        return exitStatus(readError);
    }

    // By hand, the GUI application object, a large part of the helper's start-up, only where
    // the picture needs it.
    if (!app)
        app.reset(needsGuiApplication(data) ? new QGuiApplication(qtArgc, qtArgv)
                                            : new QCoreApplication(qtArgc, qtArgv));
    const int status = decodeAndWrite(data, size, pixelsFd.value_or(-1));
    if (isWaiting) {
        // The end of a process costs the machine a moment; the saver is painting the picture
        // now, and ends the helper once it is done. Until then, or until the saver is gone, the
        // helper waits.
        if (status == 0) {
            pollfd output { STDOUT_FILENO, 0, 0 };
            ::poll(&output, 1, PictureWire::AnsweredLingerMs);
        }
        // Nothing is left to release that the exit does not: skip the application's teardown.
        ::_exit(status);
    }
    return status;
}
