// SPDX-License-Identifier: MIT
// velorin-picture: decodes picture files for the saver and hands over their pixels (the
// invocations and the format are in picturewire.h). The saver keeps one started ahead of need,
// waiting for its request on standard input, and uses it for a run of pictures, one at a time,
// each into a buffer of its own; it kills it at its own time limit for a picture. The limits set
// here keep a runaway decoder from taking the machine with it first: the CPU limit is re-armed
// for each picture, under a cap for the whole run.
//
// The trade-off of a run: a decoder bug that a hostile file turns into control of this process
// can at worst spoil the pictures decoded after it in the same run (it can write to every buffer
// it was given, the one on screen too), never the saver, which only ever reads the buffers, checks
// every answer, and ends a helper that failed. MaxPicturesPerHelper bounds the run.

#include "helperprogram.h"
#include "helperlimits.h"
#include "helperpipe.h"
#include "picturecontent.h"
#include "picturewire.h"

#include <QBuffer>
#include <QByteArrayList>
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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A buffer of the saver's (a memory file), and its mapping once made. Written: this helper has
// written to it (a picture, or zeros ahead of one). The saver gives each helper buffers of its
// own, so one that is not written holds no picture of the saver's.
struct Buffer
{
    int fd = -1;
    void *address = nullptr;
    qint64 bytes = 0;
    bool isWritten = false;
};
std::vector<Buffer> g_buffers;

namespace Waits {
// How long a helper that has said it is ready waits for a request before it warms up. A helper
// started for a picture the saver has already asked for gets it within the saver's round trip;
// looking only at once, it would start the warm-up first, and the picture would wait for it.
constexpr int RequestAfterReadyMs = 20;
// How long a helper waits for its next request before it gives back the heap a picture held
// beyond what a warm helper holds: about as long as the saver keeps a helper it has no picture
// for. Given back at once, a cover larger than the field would fault in its pages again each time.
constexpr int HeapIdleMs = 3000;
// How long after an answer a helper waits before it writes the next buffer ahead of need, so as
// not to compete with the saver's paint of the picture it has just answered with.
constexpr int WriteAheadAfterAnswerMs = 100;
}

// Blocks smaller than this come from the heap, which keeps them, rather than from mappings of
// their own (see warmUp()).
constexpr int HeapBlockLimit = 32 << 20;

// Qt's command line: the program's name alone, so that no path can pass for one of its options
// (-platform, -display, ...). The application object keeps references to both.
int g_qtArgc = 1;
char *g_qtArgv[] = { nullptr, nullptr };

// The limits, before anything is read: a picture's CPU time, the run's, the address space and the
// stack (deep recursion in a decoder ends there).
void setLimits(const HelperProgram::Settings &settings, bool isRun)
{
    HelperLimits::Limits limits;
    limits.cpuSecondsPerFile = settings.cpuSecondsPerPicture;
    limits.filesPerRun = isRun ? PictureWire::MaxPicturesPerHelper : 0;
    // Qt and the decoder libraries map about 300 MiB of address space before decoding; the largest
    // source PictureLimits lets through (50 Mpixels of 4 bytes) and its scaled copy fit in the
    // rest.
    limits.addressSpaceBytes = qint64(1) << 30;
    HelperLimits::apply(limits);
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

enum class Input { Request, End, Bad };

// Reads the next request of --stdin mode: its line, a byte at a time (a request is a few dozen
// bytes, one at a time), then its path.
Input readRequest(PictureWire::Request *request, QByteArray *path)
{
    QByteArray line;
    switch (HelperPipe::readLine(PictureWire::MaxRequestLine, &line)) {
    case HelperPipe::Line::Read:
        break;
    case HelperPipe::Line::End:
        return Input::End;
    case HelperPipe::Line::Bad:
        return Input::Bad;
    }
    const std::optional<PictureWire::Request> parsed
        = PictureWire::parseRequestLine(line, int(g_buffers.size()));
    if (!parsed)
        return Input::Bad;
    path->clear();
    if (!HelperPipe::readExactly(parsed->pathBytes, path) || path->contains('\0'))
        return Input::Bad;
    *request = *parsed;
    return Input::Request;
}

// Whether a request (or the end of input) is waiting, or comes within waitMs.
bool isRequestWaiting(int waitMs = 0)
{
    pollfd input { STDIN_FILENO, POLLIN, 0 };
    return ::poll(&input, 1, waitMs) != 0;
}

// Maps buffer for writing, bytes long (within the file's size), unless a mapping as large is
// there; populate takes its pages now. Changes nothing in the buffer.
bool mapBuffer(Buffer *buffer, qint64 bytes, bool populate)
{
    if (buffer->bytes >= bytes)
        return true;
    if (buffer->address)
        ::munmap(buffer->address, size_t(buffer->bytes));
    buffer->address = nullptr;
    buffer->bytes = 0;
    void *address = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                           MAP_SHARED | (populate ? MAP_POPULATE : 0), buffer->fd, 0);
    if (address == MAP_FAILED)
        return false;
    buffer->address = address;
    buffer->bytes = bytes;
    return true;
}

// Where a picture's pixels can go in buffer, mapped as far as its file reaches: an image over the
// start of the mapping with the rows of the wire (no padding), while the picture fits.
PictureTarget bufferTarget(const Buffer *buffer)
{
    return [buffer](const QSize &size, QImage::Format format) {
        if (!PictureWire::isValidSize(size) || PictureWire::pixelBytes(size) > buffer->bytes)
            return QImage();
        return QImage(static_cast<uchar *>(buffer->address), size.width(), size.height(),
                      qsizetype(size.width()) * 4, format);
    };
}

// The size of a buffer's file, 0 when it can't be read or is not a regular file.
qint64 bufferFileBytes(const Buffer &buffer)
{
    struct stat status;
    if (::fstat(buffer.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return qint64(status.st_size);
}

// The anonymous memory resident in this process (its heap and stacks, not the buffers, which are
// the saver's), in bytes; 0 when it can't be read.
qint64 anonymousResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArrayList lines = status.readAll().split('\n');
    for (const QByteArray &line : lines)
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// What a warm helper holds at rest (anonymousResidentBytes()): after the warm-up, else after its
// first picture.
qint64 g_keptBytes = 0;

// Pays, ahead of the first request, for what a helper's first decode costs beyond the decode
// itself: loading the readers of the formats we decode, faulting in their code, starting Qt's
// worker threads, growing the heap and taking the pages of the first buffer. A first decode costs
// several times a later one of the same picture, and most of it is that. Nothing from outside
// reaches a reader here: the one picture decoded is made on the spot.
void warmUp(const HelperProgram::Settings &settings)
{
    // Large blocks stay on the heap rather than in mappings of their own, which the allocator
    // would hand back to the system at once and fault in again; once it has waited a while after
    // a picture, the helper gives back what it holds beyond what the warm-up did (malloc_trim),
    // so that its memory at rest does not grow.
    mallopt(M_MMAP_THRESHOLD, HeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // A helper may wait minutes for its picture; the threads of the scaling and conversion stay.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // From here on a request is served at once: the saver may send it now.
    if (!HelperPipe::writeAll(STDOUT_FILENO, &PictureWire::ReadyMark, 1))
        return;
    // A request waiting (the helper was started for it, or had no time to get ready) is served
    // first: what follows only pays off ahead of one, and the picture's own reader is all it
    // needs. Each step looks again.
    if (isRequestWaiting(Waits::RequestAfterReadyMs))
        return;
    for (const char *format : { "jpeg", "gif", "png", "webp" }) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader reader(&empty, format);
        reader.setAutoDetectImageFormat(false);
        reader.canRead();
    }

    // The saver sizes the first buffer for the field it expects to ask for (or leaves it empty
    // when it has no idea yet). The picture decoded here has as many pixels as that field, so
    // that it takes every step a cover for it takes (the smooth scaling too) with as much memory.
    Buffer &first = g_buffers.front();
    const qint64 fieldBytes = bufferFileBytes(first);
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
    // A target of its own, so that an enlargement takes the steps it takes into a buffer.
    const PictureTarget ownTarget
        = [](const QSize &size, QImage::Format format) { return QImage(size, format); };
    settings.decode(jpeg, QSize(side, side), ownTarget);

    // The first buffer, mapped and written once here, so that its pages are the helper's before
    // the picture's turn comes: the first write to a page costs far more than the copy. No
    // picture of the saver's is in it yet. The saver never shrinks a buffer, so the mapping never
    // reaches past its end.
    if (fieldBytes > 0 && !isRequestWaiting() && mapBuffer(&first, fieldBytes, true)) {
        std::memset(first.address, 0, size_t(fieldBytes));
        first.isWritten = true;
    }

    // Once more: the first decode of a size costs several times the next one, which is what the
    // picture's own then costs.
    if (!isRequestWaiting()) {
        settings.decode(jpeg, QSize(side, side), first.address ? bufferTarget(&first) : ownTarget);
        g_keptBytes = anonymousResidentBytes();
    }
}

// Takes about bytes of heap in one step, ahead of a decode that will write to it. A helper
// started for a picture the saver had already asked for decodes it before any warm-up: the heap
// its decode writes to is fresh, and the first write to each fresh page costs a trap, several
// microseconds where paging is virtualised; populating the pages at once costs a fraction of
// that. Freed again, the block stays on the heap for the decode (warmUp() sets the heap to keep
// it).
void populateHeap(qint64 bytes)
{
    bytes = std::min(bytes, qint64(HeapBlockLimit) - 1);
    void *block = bytes > 0 ? std::malloc(size_t(bytes)) : nullptr;
    if (!block)
        return;
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + uintptr_t(bytes)) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
    std::free(block);
}

// Writes image's rows at to, one after the other with no padding between them.
void copyRows(const QImage &image, char *to)
{
    const auto rowBytes = size_t(image.width()) * 4;
    if (size_t(image.bytesPerLine()) == rowBytes) {
        std::memcpy(to, image.constBits(), rowBytes * size_t(image.height()));
        return;
    }
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(to + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
}

// Decodes data for a field of size and answers: the header and the pixels on standard output, or
// (buffer given) the pixels into the saver's buffer and then the header. The decoder may write
// the pixels into the buffer itself, which spares a copy of them.
int decodeAndWrite(const HelperProgram::Settings &settings, const QByteArray &data,
                   const QSize &size, Buffer *buffer)
{
    // The saver sized the buffer for at least the size it asked for; anything else is not its
    // buffer. The mapping reaches as far as the file does now (the saver only ever grows it), so
    // that a later, larger picture can often use it as it is. Its pages are taken in one step:
    // the saver has made them already, and one trap per page on the first write would cost
    // several times the copy where paging is virtualised.
    bool isMapped = false;
    if (buffer) {
        const qint64 fileBytes = bufferFileBytes(*buffer);
        isMapped = fileBytes >= PictureWire::pixelBytes(size) && mapBuffer(buffer, fileBytes, true);
    }
    const DecodedPicture picture
        = settings.decode(data, size, isMapped ? bufferTarget(buffer) : PictureTarget());
    if (!picture.isOk()) {
        std::fprintf(stderr, "velorin-picture: %s\n", pictureErrorText(picture.error));
        return exitStatus(picture.error);
    }

    const QImage &image = picture.image;
    const QSize shown = image.size();
    if (!PictureWire::isValidSize(shown) || !PictureWire::fitsWithin(shown, size)
        || (image.format() != QImage::Format_ARGB32_Premultiplied
            && image.format() != QImage::Format_RGB32)) {
        std::fputs("velorin-picture: internal error: unexpected image layout\n", stderr);
        return exitStatus(PictureError::Failed);
    }
    const QByteArray header = PictureWire::header(shown,
                                                  image.format() == QImage::Format_RGB32
                                                      ? PictureWire::Layout::Opaque
                                                      : PictureWire::Layout::Premultiplied);
    bool isWritten = false;
    if (buffer) {
        isWritten = isMapped;
        if (isWritten) {
            // Already there when the decoder drew it straight into the buffer.
            if (image.constBits() != buffer->address)
                copyRows(image, static_cast<char *>(buffer->address));
            buffer->isWritten = true;
            isWritten = HelperPipe::writeAll(STDOUT_FILENO, header.constData(), header.size());
        }
    } else {
        isWritten = HelperPipe::writeAll(STDOUT_FILENO, header.constData(), header.size());
        for (int y = 0; isWritten && y < shown.height(); ++y)
            isWritten = HelperPipe::writeAll(STDOUT_FILENO,
                                             reinterpret_cast<const char *>(image.constScanLine(y)),
                                             qint64(shown.width()) * 4);
    }
    if (!isWritten) {
        std::fputs("velorin-picture: cannot write the picture\n", stderr);
        return exitStatus(PictureError::Failed);
    }
    return 0;
}

// Reads the file at path and answers for it; the exit status of a failure, else 0.
int serve(const HelperProgram::Settings &settings, const QString &path, const QSize &size,
          Buffer *buffer)
{
    QByteArray data;
    const PictureError readError = readPictureFile(path, PictureLimits().maxFileBytes, &data);
    if (readError != PictureError::None) {
        std::fprintf(stderr, "velorin-picture: %s\n", pictureErrorText(readError));
        return exitStatus(readError);
    }
    // The GUI application object, which EMF text needs for its fonts, is a large part of a
    // helper's start: it is made for the first picture that needs it, never ahead, and stays for
    // the run (which ends in _exit, without its teardown).
    if (!QCoreApplication::instance() && needsGuiApplication(data))
        new QGuiApplication(g_qtArgc, g_qtArgv);
    // Nothing decoded yet (no warm-up, no picture): the decode holds about the picture's pixels,
    // and never much more than twice the field's (read at a reduced scale no smaller than the
    // field, then fitted to it).
    if (g_keptBytes == 0) {
        const qint64 pixels = PictureContent::claimedPixels(PictureContent::sniff(data), data);
        populateHeap(std::min(pixels, 2 * qint64(size.width()) * size.height()) * 4);
    }
    return decodeAndWrite(settings, data, size, buffer);
}

// The descriptors of --pixels-fds: 1 to MaxBuffers open ones above the standard three, comma-
// separated.
bool parseDescriptors(const char *text)
{
    const QByteArrayList fields = QByteArray(text).split(',');
    if (fields.size() > PictureWire::MaxBuffers)
        return false;
    for (const QByteArray &field : fields) {
        const std::optional<int> value = parseNumber(field.constData(), 999999);
        if (!value || *value <= STDERR_FILENO || ::fcntl(*value, F_GETFD) < 0)
            return false;
        g_buffers.push_back({ *value, nullptr, 0 });
    }
    return true;
}

// Serves the saver's requests until the end of input, a failure or the last picture of the run;
// returns the exit status.
int serveRequests(const HelperProgram::Settings &settings)
{
    int served = 0;
    while (served < PictureWire::MaxPicturesPerHelper) {
        // What a decode held beyond what a warm helper holds goes back to the system once the
        // helper has waited a while, so that a helper kept waiting does not hold it.
        if (served > 0 && !isRequestWaiting(Waits::HeapIdleMs)
            && anonymousResidentBytes() > g_keptBytes + g_keptBytes / 4)
            malloc_trim(0);
        PictureWire::Request request;
        QByteArray path;
        switch (readRequest(&request, &path)) {
        case Input::Request:
            break;
        case Input::End:
            // How a saver that no longer needs us says so.
            return served > 0 ? 0 : exitStatus(PictureError::BadArguments);
        case Input::Bad:
            std::fputs("velorin-picture: bad request\n", stderr);
            return exitStatus(PictureError::BadArguments);
        }
        if (!PictureWire::isValidSize(request.size)) {
            std::fputs("velorin-picture: size out of range\n", stderr);
            return exitStatus(PictureError::BadTargetSize);
        }
        HelperLimits::armCpu(settings.cpuSecondsPerPicture);
        Buffer &buffer = g_buffers.at(size_t(request.buffer));
        const int status = serve(settings, QFile::decodeName(path), request.size, &buffer);
        if (status != 0)
            return status;
        ++served;
        if (g_keptBytes == 0)
            g_keptBytes = anonymousResidentBytes();
        // The buffer the saver will likely ask for next (the lowest one but this, which it shows
        // now) is mapped ahead of need, unless the request is here already; and written once, as
        // the warm-up writes the first, if it holds no picture yet (the first write to a page
        // costs far more than the picture's own, several microseconds a page where paging is
        // virtualised).
        if (served < PictureWire::MaxPicturesPerHelper && !isRequestWaiting()) {
            const int next = request.buffer == 0 ? 1 : 0;
            if (next < int(g_buffers.size())) {
                Buffer &ahead = g_buffers.at(size_t(next));
                const qint64 bytes = bufferFileBytes(ahead);
                if (bytes > 0 && mapBuffer(&ahead, bytes, true) && !ahead.isWritten
                    && !isRequestWaiting(Waits::WriteAheadAfterAnswerMs)) {
                    std::memset(ahead.address, 0, size_t(ahead.bytes));
                    ahead.isWritten = true;
                }
            }
        }
    }
    // The end of a process costs the machine a moment; the saver is painting the last picture
    // now, and ends the helper once it is done. Until then, or until the saver is gone, it waits.
    pollfd output { STDOUT_FILENO, 0, 0 };
    ::poll(&output, 1, PictureWire::AnsweredLingerMs);
    return 0;
}

} // namespace

int HelperProgram::run(int argc, char **argv, const Settings &settings)
{
    const bool isWaiting = argc == 4 && std::strcmp(argv[1], PictureWire::StdinOption) == 0;
    setLimits(settings, isWaiting);
    // A saver that has given up closes the pipe; writing then fails instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);

    const bool hasBuffers = isWaiting && std::strcmp(argv[2], PictureWire::PixelsFdsOption) == 0
        && parseDescriptors(argv[3]);
    if (argc != 4 || (isWaiting && !hasBuffers)) {
        std::fputs("usage: velorin-picture <width> <height> <path>\n"
                   "       velorin-picture --stdin --pixels-fds <n>[,<n>...]   (the saver's way: "
                   "requests from standard input, the pixels into the memory files n)\n",
                   stderr);
        return exitStatus(PictureError::BadArguments);
    }

    isolateFromDisplay();
    g_qtArgv[0] = argv[0];

    if (isWaiting) {
        // Started ahead of need: everything that does not depend on a request is done before it
        // arrives, but the GUI application object (see serve()).
        warmUp(settings);
        const int status = serveRequests(settings);
        // Nothing is left to release that the exit does not: skip the application's teardown.
        ::_exit(status);
    }

    const std::optional<int> width = parseSide(argv[1]);
    const std::optional<int> height = parseSide(argv[2]);
    if (!width || !height || !PictureWire::isValidSize(QSize(*width, *height))) {
        std::fputs("velorin-picture: size out of range\n", stderr);
        return exitStatus(PictureError::BadTargetSize);
    }
    const QString path = QFile::decodeName(argv[3]);
    QByteArray data;
    const PictureError readError = readPictureFile(path, PictureLimits().maxFileBytes, &data);
    if (readError != PictureError::None) {
        std::fprintf(stderr, "velorin-picture: %s\n", pictureErrorText(readError));
        return exitStatus(readError);
    }
    // The GUI application object, a large part of the helper's start-up, only where the picture
    // needs it.
    std::unique_ptr<QCoreApplication> app(needsGuiApplication(data)
                                              ? new QGuiApplication(g_qtArgc, g_qtArgv)
                                              : new QCoreApplication(g_qtArgc, g_qtArgv));
    return decodeAndWrite(settings, data, QSize(*width, *height), nullptr);
}
