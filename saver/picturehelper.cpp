// SPDX-License-Identifier: MIT
#include "picturehelper.h"

#include "helperprocess.h"
#include "picturewire.h"

#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A buffer for one helper's pixels; -1 when the system refuses one. Closed on exec in everything
// the saver runs, except the helper it is meant for.
int createPixelsFile()
{
    return ::memfd_create("velorin-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// Makes a helper's buffer hold at least a picture of size, growing it if need be. It is never
// shrunk: the helper may have mapped it as it was, and it is sealed against shrinking from its
// making, so that a mapping of it can never outlive its pages (which would end the saver with
// SIGBUS at the paint), whatever a helper turned hostile does.
bool growPixelsFile(int fd, const QSize &size)
{
    const auto bytes = off_t(PictureWire::pixelBytes(size));
    struct stat status;
    return ::fstat(fd, &status) == 0 && (status.st_size >= bytes || ::ftruncate(fd, bytes) == 0);
}

// Maps length bytes of the buffer fd for reading and touches every page: the pages are then in
// the saver's page tables before the paint reads them (where paging is virtualised, a first touch
// costs several microseconds a page even after MAP_POPULATE). Safe on any thread.
PixelsMapping mapPixelsFile(int fd, size_t length)
{
    void *address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED)
        return {};
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    const auto *bytes = static_cast<const volatile char *>(address);
    for (size_t at = 0; at < length; at += page)
        (void)bytes[at];
    return { address, length };
}

void unmap(PixelsMapping *mapping)
{
    if (mapping->address)
        ::munmap(mapping->address, mapping->length);
    *mapping = {};
}

// What the cleanup of a picture over a buffer releases: the mapping, and then the buffer.
struct ShownPixels
{
    PixelsMapping mapping;
    std::shared_ptr<std::atomic<bool>> inUse;
};

// The picture a helper has written at the start of its buffer, in mapping (which it takes: the
// mapping goes with the last copy of the image, on whichever thread that is, and then the buffer
// is free). Read-only: anything that would write to the image copies it first.
QImage mappedPicture(PixelsMapping *mapping, const std::shared_ptr<std::atomic<bool>> &inUse,
                     const PictureWire::Header &header)
{
    auto *owned = new ShownPixels { std::exchange(*mapping, {}), inUse };
    const auto release = [](void *info) {
        auto *ended = static_cast<ShownPixels *>(info);
        unmap(&ended->mapping);
        ended->inUse->store(false);
        delete ended;
    };
    const QSize &size = header.size;
    return QImage(static_cast<const uchar *>(owned->mapping.address), size.width(), size.height(),
                  qsizetype(size.width()) * 4,
                  header.layout == PictureWire::Layout::Opaque
                      ? QImage::Format_RGB32
                      : QImage::Format_ARGB32_Premultiplied,
                  release, owned);
}

const char *signalName(int signal)
{
    const char *name = ::sigabbrev_np(signal);
    return name ? name : "?";
}

} // namespace

PictureHelper::PictureHelper(const QString &program, const QSize &expected, QObject *parent)
    : QObject(parent)
    , m_program(program)
{
    QStringList descriptors;
    QList<int> fds;
    for (Buffer &buffer : m_buffers) {
        buffer.inUse = std::make_shared<std::atomic<bool>>(false);
        buffer.fd = createPixelsFile();
        // Sized for what the load will likely ask for (pages cost nothing until written): the
        // helper warms up for that size and maps the buffers while it waits.
        if (buffer.fd < 0
            || (PictureWire::isValidSize(expected) && !growPixelsFile(buffer.fd, expected))
            || ::fcntl(buffer.fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
            fail(QStringLiteral("no memory file for the picture"));
            return;
        }
        fds.append(buffer.fd);
        descriptors.append(QString::number(buffer.fd));
    }
    // The first request's mapping, milliseconds of work for a large field, is made away from the
    // window's thread.
    if (PictureWire::isValidSize(expected))
        mapAhead(0, expected);

    m_process = new HelperProcess(this);
    // The helper's one-line reasons are for a person running it by hand; the saver reads the
    // reason from its exit status.
    m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &PictureHelper::readOutput);
    connect(m_process, &QProcess::finished, this, &PictureHelper::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A helper that started always ends with finished(); one that did not start never does.
        if (error != QProcess::FailedToStart)
            return;
        const QFileInfo info(m_program);
        fail(info.isFile() && info.isExecutable()
                 ? QStringLiteral("the decoding helper could not start")
                 : QStringLiteral("the decoding helper is missing"));
    });
    m_process->launch(program,
                      { QString::fromLatin1(PictureWire::StdinOption),
                        QString::fromLatin1(PictureWire::PixelsFdsOption),
                        descriptors.join(QLatin1Char(',')) },
                      fds);
}

PictureHelper::~PictureHelper()
{
    if (m_process) {
        m_process->disconnect(this);
        delete m_process; // kills and reaps it
    }
    PixelsMapping mapping = takeMapping(-1, 0); // the buffers are closed after it is made
    unmap(&mapping);
    // A picture still shown keeps its own mapping, which outlives the buffer's descriptor.
    for (const Buffer &buffer : m_buffers)
        if (buffer.fd >= 0)
            ::close(buffer.fd);
}

qint64 PictureHelper::processId() const
{
    return m_process ? m_process->processId() : 0;
}

bool PictureHelper::isReady() const
{
    return m_state == State::Waiting && freeBuffer() >= 0;
}

// The lowest-numbered buffer that no picture holds, as the helper expects; -1 when there is none.
int PictureHelper::freeBuffer() const
{
    for (int buffer = 0; buffer < BufferCount; ++buffer)
        if (!m_buffers.at(size_t(buffer)).inUse->load())
            return buffer;
    return -1;
}

// Starts mapping buffer, grown for size if need be, on another thread; the mapping made ahead
// for another buffer goes.
void PictureHelper::mapAhead(int buffer, const QSize &size)
{
    const int fd = m_buffers.at(size_t(buffer)).fd;
    if (!growPixelsFile(fd, size))
        return;
    PixelsMapping earlier = takeMapping(-1, 0);
    unmap(&earlier);
    const auto bytes = size_t(PictureWire::pixelBytes(size));
    m_mapping = std::async(std::launch::async, [fd, bytes] { return mapPixelsFile(fd, bytes); });
    m_mappingBuffer = buffer;
}

// The mapping made ahead of need, if it is of buffer and at least length long (buffer -1: any);
// else nothing, and the one made ahead is unmapped.
PixelsMapping PictureHelper::takeMapping(int buffer, size_t length)
{
    PixelsMapping mapping = m_mapping.valid() ? m_mapping.get() : PixelsMapping();
    const bool isMatch = buffer < 0 || (m_mappingBuffer == buffer && mapping.length >= length);
    m_mappingBuffer = -1;
    if (!isMatch)
        unmap(&mapping);
    return mapping;
}

void PictureHelper::ask(const QSize &size, const QByteArray &path)
{
    if (!isReady())
        return;
    m_asked = size;
    // The buffer mapped ahead of need, while it is free; else the lowest free one.
    const bool isMappedFree
        = m_mappingBuffer >= 0 && !m_buffers.at(size_t(m_mappingBuffer)).inUse->load();
    m_buffer = isMappedFree ? m_mappingBuffer : freeBuffer();
    Buffer &buffer = m_buffers.at(size_t(m_buffer));
    if (!growPixelsFile(buffer.fd, size)) {
        fail(QStringLiteral("no memory for the picture"));
        return;
    }
    // Written by the helper from now on, then shown: free again once the picture is gone.
    buffer.inUse->store(true);
    m_state = State::Asked;
    m_process->write(PictureWire::requestLine(m_buffer, size, path) + path);
    // Out now rather than from the event loop: the helper starts decoding while the saver's other
    // steps run. The pipe is empty, so this never waits; but Qt may read what the helper wrote
    // meanwhile, and an answer read here must still come from the event loop.
    m_isAsking = true;
    m_process->waitForBytesWritten(0);
    m_isAsking = false;
}

void PictureHelper::prepare()
{
    const int buffer = freeBuffer();
    if (m_state != State::Waiting || buffer < 0 || m_mappingBuffer == buffer
        || !PictureWire::isValidSize(m_asked))
        return;
    mapAhead(buffer, m_asked);
}

void PictureHelper::end()
{
    m_state = State::Failed; // nothing more from it reaches anyone
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        deleteLater();
        return;
    }
    m_process->disconnect(this);
    // Deleting a running QProcess waits for the process to die. Instead it is killed and deleted
    // once Qt has seen it die and reaped it, so no zombie stays behind.
    connect(m_process, &QProcess::finished, this, &QObject::deleteLater);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            deleteLater();
    });
    m_process->kill();
}

void PictureHelper::readOutput()
{
    switch (m_state) {
    case State::Starting: {
        char mark = 0;
        if (!m_process->getChar(&mark))
            return;
        if (mark != PictureWire::ReadyMark || m_process->bytesAvailable() > 0) {
            fail(QStringLiteral("the decoding helper is not the one this saver expects"));
            return;
        }
        m_state = State::Waiting;
        Q_EMIT ready();
        return;
    }
    case State::Waiting:
        fail(QStringLiteral("the decoding helper spoke before it was asked"));
        return;
    case State::Asked:
        break;
    case State::Answering:
        return; // looked at once the answer is out
    case State::Spent:
        // It has nothing more to say; should it write all the same, it goes at once rather than
        // have the saver buffer what it writes.
        m_process->kill();
        return;
    case State::Failed:
        return;
    }

    // Only the header: it comes once the pixels are in place, and nothing after it is read.
    m_header += m_process->read(PictureWire::HeaderBytes - m_header.size());
    if (m_header.size() < PictureWire::HeaderBytes)
        return;
    const std::optional<PictureWire::Header> announced
        = PictureWire::parseHeader(std::exchange(m_header, {}).constData());
    // Nothing follows a header until the next request: a helper that writes more is not
    // answering.
    if (!announced || !PictureWire::fitsWithin(announced->size, m_asked)
        || m_process->bytesAvailable() > 0) {
        fail(QStringLiteral("the decoding helper gave a malformed answer"));
        return;
    }
    // The mapping made ahead of need, unless there is none or it does not fit this picture.
    const auto bytes = size_t(PictureWire::pixelBytes(announced->size));
    PixelsMapping mapping = takeMapping(m_buffer, bytes);
    if (!mapping.address)
        mapping = mapPixelsFile(m_buffers.at(size_t(m_buffer)).fd, bytes);
    const QImage picture = mapping.address
        ? mappedPicture(&mapping, m_buffers.at(size_t(m_buffer)).inUse, *announced)
        : QImage();
    if (picture.isNull()) {
        fail(QStringLiteral("no memory for the picture"));
        return;
    }
    m_state = State::Answering;
    if (m_isAsking)
        QMetaObject::invokeMethod(
            this, [this, picture] { complete(picture); }, Qt::QueuedConnection);
    else
        complete(picture);
}

// The answer goes out; until then the helper counts as decoding, so that no newer request can
// take it and receive this answer as its own.
void PictureHelper::complete(const QImage &picture)
{
    if (m_state != State::Answering)
        return; // ended meanwhile; the picture goes, and with it the buffer
    ++m_answered;
    m_state = m_answered < PictureWire::MaxPicturesPerHelper ? State::Waiting : State::Spent;
    Q_EMIT answered(picture);
    if (m_state != State::Waiting)
        return; // asked again, or ended, from a slot
    if (m_process->state() == QProcess::NotRunning)
        fail(QStringLiteral("the decoding helper ended after its answer: ") + exitReason());
    else if (m_process->bytesAvailable() > 0)
        fail(QStringLiteral("the decoding helper spoke before it was asked"));
    else
        Q_EMIT ready();
}

void PictureHelper::processFinished()
{
    // The header may have arrived together with the exit.
    readOutput();
    if (m_state == State::Starting || m_state == State::Waiting)
        fail(QStringLiteral("the decoding helper ended before it was asked: ") + exitReason());
    else if (m_state == State::Asked)
        fail(exitReason());
}

QString PictureHelper::exitReason() const
{
    const int code = m_process->exitCode();
    if (m_process->exitStatus() == QProcess::CrashExit) {
        // The exit code of a process ended by a signal is the signal's number.
        switch (code) {
        case SIGXCPU:
            return QStringLiteral("the decoder was ended by its CPU limit");
        case SIGKILL:
            return QStringLiteral("the decoder was killed");
        default:
            return QStringLiteral("the decoder crashed (SIG%1)")
                .arg(QString::fromLatin1(signalName(code)));
        }
    }
    if (code == 0)
        return QStringLiteral("the decoding helper ended without an answer");
    if (code <= LastPictureError)
        return QString::fromLatin1(pictureErrorText(PictureError(code)));
    return QStringLiteral("the decoding helper failed with status %1").arg(code);
}

void PictureHelper::fail(const QString &reason)
{
    if (m_state == State::Failed || m_state == State::Spent)
        return;
    m_state = State::Failed;
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
    // Never from inside a call: Qt may report a failure to start from inside start().
    QMetaObject::invokeMethod(
        this, [this, reason] { Q_EMIT failed(reason); }, Qt::QueuedConnection);
}
