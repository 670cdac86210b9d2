// SPDX-License-Identifier: MIT
#include "processpictureloader.h"

#include "helperpath.h"
#include "picturewire.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A memory file for one helper's pixels; -1 when the system refuses one. Closed on exec in
// everything the saver runs, except the helper it is meant for.
int createPixelsFile()
{
    return ::memfd_create("velorin-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// Makes a helper's memory file hold a picture of size, growing it if need be, and seals it: from
// here on neither side can shrink or grow it, so a mapping of it can never outlive its pages
// (which would end the saver with SIGBUS at the paint), and the helper can't add seals of its
// own. It is never shrunk, not even before the seal: the helper may have mapped it as it was.
bool sealPixelsFile(int fd, const QSize &size)
{
    const auto bytes = off_t(PictureWire::pixelBytes(size));
    struct stat status;
    return ::fstat(fd, &status) == 0 && (status.st_size >= bytes || ::ftruncate(fd, bytes) == 0)
        && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
}

// Maps length bytes of the memory file fd for reading and touches every page: the pages are then
// in the saver's page tables before the paint reads them (where paging is virtualised, a first
// touch costs several microseconds a page even after MAP_POPULATE). Safe on any thread.
ProcessPictureLoader::Mapping mapPixelsFile(int fd, size_t length)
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

void unmap(ProcessPictureLoader::Mapping *mapping)
{
    if (mapping->address)
        ::munmap(mapping->address, mapping->length);
    *mapping = {};
}

// The picture a helper has written at the start of its memory file, in mapping (which it takes:
// the mapping goes with the last copy of the image). Read-only: anything that would write to the
// image copies it first.
QImage mappedPicture(ProcessPictureLoader::Mapping *mapping, const PictureWire::Header &header)
{
    auto *owned = new ProcessPictureLoader::Mapping(std::exchange(*mapping, {}));
    const auto unmap = [](void *info) {
        auto *ended = static_cast<ProcessPictureLoader::Mapping *>(info);
        ::munmap(ended->address, ended->length);
        delete ended;
    };
    const QSize &size = header.size;
    return QImage(static_cast<const uchar *>(owned->address), size.width(), size.height(),
                  qsizetype(size.width()) * 4,
                  header.layout == PictureWire::Layout::Opaque
                      ? QImage::Format_RGB32
                      : QImage::Format_ARGB32_Premultiplied,
                  unmap, owned);
}

} // namespace

ProcessPictureLoader::ProcessPictureLoader(QObject *parent)
    : ProcessPictureLoader(HelperPath::pictureHelper(), DefaultTimeLimit, parent)
{ }

ProcessPictureLoader::ProcessPictureLoader(const QString &helperProgram,
                                           std::chrono::milliseconds timeLimit, QObject *parent)
    : PictureLoader(parent)
    , m_program(helperProgram)
    , m_timeLimit(timeLimit)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ProcessPictureLoader::timedOut);
    m_spareTimer.setSingleShot(true);
    connect(&m_spareTimer, &QTimer::timeout, this, &ProcessPictureLoader::startSpare);
    // Not at once: a program that makes its loader on its way to its first frame would have the
    // helper's start compete with its own. A load before then starts its helper itself.
    m_spareTimer.start(FirstSpareDelay);
    // At the end of the event loop, not in the destructor: the helpers then die while the
    // program tears itself down, instead of the teardown waiting for them at its very end.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ProcessPictureLoader::stopHelpers);
}

ProcessPictureLoader::~ProcessPictureLoader()
{
    stopHelpers();
}

void ProcessPictureLoader::stopHelpers()
{
    // No event loop is left to see the helpers die: they are killed and reaped here.
    m_isStopping = true;
    m_spareTimer.stop();
    cancel();
    abandonHelper();
    abandon(&m_answered);
    spareEnded();
}

void ProcessPictureLoader::startSpare()
{
    abandon(&m_answered);
    if (m_spare.process || m_isStopping)
        return;
    const int pixels = createPixelsFile();
    if (pixels < 0)
        return;
    m_spare.pixelsFd = pixels;
    // Sized and mapped for what the last load asked for, which the next one is likely to ask for
    // again: the helper warms up for that size and takes the file's pages while it waits.
    if (PictureWire::isValidSize(m_size)) {
        const auto bytes = size_t(PictureWire::pixelBytes(m_size));
        // The mapping, milliseconds of work for a large field, is made away from the window's
        // thread; the file is sized here, before the helper can look at it.
        if (::ftruncate(pixels, off_t(bytes)) == 0)
            m_spare.mapping = std::async(std::launch::async,
                                         [pixels, bytes] { return mapPixelsFile(pixels, bytes); });
    }
    QProcess *process = new QProcess;
    m_spare.process = process;
    process->setProgram(m_program);
    process->setArguments({ QString::fromLatin1(PictureWire::StdinOption),
                            QString::fromLatin1(PictureWire::PixelsFdOption),
                            QString::number(pixels) });
    // In the child, between fork and exec: the memory file stays open across the exec there
    // alone. (fcntl is safe to call at that point.)
    process->setChildProcessModifier([pixels] { ::fcntl(pixels, F_SETFD, 0); });
    // The helper's one-line reasons are for a person running it by hand; here they are noise.
    process->setStandardErrorFile(QProcess::nullDevice());
    // A spare that dies while it waits (or never starts) is dropped; the next load starts another
    // rather than this starting one after another here.
    connect(process, &QProcess::finished, this, &ProcessPictureLoader::spareEnded);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            spareEnded();
    });
    process->start();
}

void ProcessPictureLoader::spareEnded()
{
    abandon(&m_spare);
}

bool ProcessPictureLoader::takeSpare()
{
    startSpare(); // may fail at once, leaving none
    m_helper = std::exchange(m_spare, Helper());
    if (!m_helper.process)
        return false;
    m_helper.process->disconnect(this);
    return true;
}

void ProcessPictureLoader::load(const QString &path, const QSize &size)
{
    cancel();
    m_isLoading = true;
    ++m_loadId;
    m_size = size;
    if (path.isEmpty() || !PictureWire::isValidSize(size)) {
        failLater();
        return;
    }

    const QByteArray request = PictureWire::request(size, QFile::encodeName(path));
    if (request.size() > PictureWire::MaxRequestBytes || !PictureWire::parseRequest(request)) {
        failLater();
        return;
    }
    m_spareTimer.stop(); // the spare is started here if there is none
    if (!takeSpare()) {
        failLater();
        return;
    }
    if (!sealPixelsFile(m_helper.pixelsFd, size)) {
        abandonHelper();
        failLater();
        return;
    }
    QProcess *helper = m_helper.process;
    connect(helper, &QProcess::readyReadStandardOutput, this, &ProcessPictureLoader::readOutput);
    connect(helper, &QProcess::finished, this, &ProcessPictureLoader::helperFinished);
    connect(helper, &QProcess::errorOccurred, this, &ProcessPictureLoader::helperError);
    m_deadline.start(m_timeLimit);
    // Buffered by QProcess should the helper still be starting; the end of input ends the
    // request.
    helper->write(request);
    // Out now rather than from the event loop: the helper starts decoding while this message's
    // other steps run. The pipe is empty, so this never waits.
    helper->waitForBytesWritten(0);
    helper->closeWriteChannel();
    // Should the helper be gone already, its end not yet reported to these handlers, the load
    // fails from the event loop.
    if (helper->state() == QProcess::NotRunning) {
        abandonHelper();
        failLater();
    }
}

void ProcessPictureLoader::cancel()
{
    if (!m_isLoading)
        return;
    m_isLoading = false;
    m_deadline.stop();
    abandonHelper();
    m_header.clear();
}

void ProcessPictureLoader::readOutput()
{
    if (!m_helper.process)
        return;
    // Only the header: it comes once the pixels are in place, and nothing after it is read.
    m_header += m_helper.process->read(PictureWire::HeaderBytes - m_header.size());
    if (m_header.size() < PictureWire::HeaderBytes)
        return;
    const std::optional<PictureWire::Header> announced
        = PictureWire::parseHeader(m_header.constData());
    // Nothing follows a header: a helper that writes more is not answering.
    if (!announced || !PictureWire::fitsWithin(announced->size, m_size)
        || m_helper.process->bytesAvailable() > 0) {
        fail();
        return;
    }
    // The mapping made ahead of need, unless there is none or it is too small for this picture.
    const auto bytes = size_t(PictureWire::pixelBytes(announced->size));
    Mapping mapping = m_helper.mapping.valid() ? m_helper.mapping.get() : Mapping();
    if (mapping.length < bytes) {
        unmap(&mapping);
        mapping = mapPixelsFile(m_helper.pixelsFd, bytes);
    }
    const QImage picture = mapping.address ? mappedPicture(&mapping, *announced) : QImage();
    if (picture.isNull()) {
        fail();
        return;
    }
    finish(true, picture);
}

void ProcessPictureLoader::helperFinished()
{
    // The header may have arrived together with the exit; without it the helper failed.
    const quint64 loadId = m_loadId;
    readOutput();
    if (m_isLoading && loadId == m_loadId && m_helper.process)
        fail();
}

void ProcessPictureLoader::helperError(QProcess::ProcessError error)
{
    // A helper that started always ends with finished(); one that did not start never does.
    // Qt may report this from inside start(), so the failure goes through the event loop.
    if (error != QProcess::FailedToStart)
        return;
    abandonHelper();
    failLater();
}

void ProcessPictureLoader::timedOut()
{
    fail();
}

void ProcessPictureLoader::fail()
{
    finish(false, QImage());
}

void ProcessPictureLoader::failLater()
{
    const quint64 loadId = m_loadId;
    QMetaObject::invokeMethod(
        this,
        [this, loadId] {
            if (m_isLoading && loadId == m_loadId)
                fail();
        },
        Qt::QueuedConnection);
}

void ProcessPictureLoader::finish(bool ok, const QImage &image)
{
    // Everything is reset before the signal: a slot may start the next load at once.
    m_isLoading = false;
    m_deadline.stop();
    // A helper that answered waits to be ended: the end of a process costs the machine a moment,
    // better spent after the paint than beside it. It goes when the next spare starts.
    if (ok && !m_isStopping && m_helper.process) {
        abandon(&m_answered);
        m_answered.process = std::exchange(m_helper.process, nullptr);
        m_answered.process->disconnect(this);
        // It has nothing more to say; should it write all the same, it goes at once rather than
        // have the saver buffer what it writes.
        connect(m_answered.process, &QProcess::readyReadStandardOutput, this,
                [this] { abandon(&m_answered); });
    }
    abandonHelper();
    m_header.clear();
    if (!m_isStopping)
        m_spareTimer.start(NextSpareDelay);
    Q_EMIT finished(ok, image);
}

void ProcessPictureLoader::abandonHelper()
{
    abandon(&m_helper);
}

void ProcessPictureLoader::abandon(Helper *helper)
{
    Helper ended = std::exchange(*helper, Helper());
    if (ended.mapping.valid()) {
        Mapping mapping = ended.mapping.get(); // the file is closed after the mapping is made
        unmap(&mapping);
    }
    if (ended.pixelsFd >= 0)
        ::close(ended.pixelsFd);
    if (ended.process) {
        ended.process->disconnect(this);
        abandon(ended.process);
    }
}

void ProcessPictureLoader::abandon(QProcess *helper)
{
    if (helper->state() == QProcess::NotRunning) {
        helper->deleteLater();
        return;
    }
    if (m_isStopping) {
        helper->kill();
        helper->waitForFinished(1000);
        delete helper;
        return;
    }
    // Deleting a running QProcess waits for the process to die. Instead it is killed and deleted
    // once Qt has seen it die and reaped it, so no zombie stays behind. It outlives this loader;
    // should the application end first, the application object deletes it, which reaps it then
    // (unless the application is already being torn down: the process is then about to exit).
    if (!QCoreApplication::closingDown())
        helper->setParent(QCoreApplication::instance());
    connect(helper, &QProcess::finished, helper, &QObject::deleteLater);
    connect(helper, &QProcess::errorOccurred, helper, [helper](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            helper->deleteLater();
    });
    helper->kill();
}
