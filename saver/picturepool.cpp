// SPDX-License-Identifier: MIT
#include "picturepool.h"

#include "picturewire.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
// Debian 12's C library declares these functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcPicture, "velorin.picture", QtWarningMsg)

// The helpers started and not yet reaped, for endAllHelpers(): a descriptor of each process
// (pidfd) plus one, 0 for a free slot. A pidfd names its process for good, where a process id may
// name another process once the helper has been reaped. A helper that finds no free slot is
// still ended with the program: the kernel kills it when the saver's thread that started it ends.
constexpr int MaxLiveHelpers = 32;
std::atomic<int> liveHelpers[MaxLiveHelpers];
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

int claimSlot(int pidfd)
{
    for (int slot = 0; slot < MaxLiveHelpers; ++slot) {
        int free = 0;
        if (liveHelpers[slot].compare_exchange_strong(free, pidfd + 1))
            return slot;
    }
    return -1;
}

// Gives the slot up once Qt has reaped the helper; whoever empties a slot closes its pidfd.
void releaseSlot(int *slot)
{
    if (*slot < 0)
        return;
    const int value = liveHelpers[*slot].exchange(0);
    if (value > 0)
        ::close(value - 1);
    *slot = -1;
}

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

// The picture a helper has written at the start of its memory file, in mapping (which it takes:
// the mapping goes with the last copy of the image). Read-only: anything that would write to the
// image copies it first.
QImage mappedPicture(PixelsMapping *mapping, const PictureWire::Header &header)
{
    auto *owned = new PixelsMapping(std::exchange(*mapping, {}));
    const auto unmapOwned = [](void *info) {
        auto *ended = static_cast<PixelsMapping *>(info);
        ::munmap(ended->address, ended->length);
        delete ended;
    };
    const QSize &size = header.size;
    return QImage(static_cast<const uchar *>(owned->address), size.width(), size.height(),
                  qsizetype(size.width()) * 4,
                  header.layout == PictureWire::Layout::Opaque
                      ? QImage::Format_RGB32
                      : QImage::Format_ARGB32_Premultiplied,
                  unmapOwned, owned);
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
    const int pixels = createPixelsFile();
    if (pixels < 0) {
        fail(QStringLiteral("no memory file for the picture"));
        return;
    }
    m_pixelsFd = pixels;
    // Sized and mapped for what the load will likely ask for: the helper warms up for that size
    // and takes the file's pages while it waits.
    if (PictureWire::isValidSize(expected)) {
        const auto bytes = size_t(PictureWire::pixelBytes(expected));
        // The mapping, milliseconds of work for a large field, is made away from the window's
        // thread; the file is sized here, before the helper can look at it.
        if (::ftruncate(pixels, off_t(bytes)) == 0)
            m_mapping = std::async(std::launch::async,
                                   [pixels, bytes] { return mapPixelsFile(pixels, bytes); });
    }

    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments({ QString::fromLatin1(PictureWire::StdinOption),
                              QString::fromLatin1(PictureWire::PixelsFdOption),
                              QString::number(pixels) });
    // In the child, between fork and exec, only calls that are safe there: the memory file stays
    // open across the exec there alone, and the helper dies with the saver however the saver
    // ends (should the saver be gone already, at once).
    const pid_t saver = ::getpid();
    m_process->setChildProcessModifier([pixels, saver] {
        ::fcntl(pixels, F_SETFD, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != saver)
            ::_exit(127);
    });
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
    m_process->start();
    const auto pid = pid_t(m_process->processId());
    if (pid > 0) {
        const int pidfd = ::pidfd_open(pid, 0);
        if (pidfd >= 0) {
            m_slot = claimSlot(pidfd);
            if (m_slot < 0)
                ::close(pidfd);
        }
    }
}

PictureHelper::~PictureHelper()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
        delete m_process; // reaps it, should the wait above have failed
    }
    releaseSlot(&m_slot);
    if (m_mapping.valid()) {
        PixelsMapping mapping = m_mapping.get(); // the file is closed after the mapping is made
        unmap(&mapping);
    }
    if (m_pixelsFd >= 0)
        ::close(m_pixelsFd);
}

qint64 PictureHelper::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void PictureHelper::ask(const QSize &size, const QByteArray &path)
{
    if (m_state != State::Ready)
        return;
    m_asked = size;
    if (!sealPixelsFile(m_pixelsFd, size)) {
        fail(QStringLiteral("no memory for the picture"));
        return;
    }
    m_state = State::Asked;
    // The end of input ends the request.
    m_process->write(PictureWire::request(size, path));
    // Out now rather than from the event loop: the helper starts decoding while the saver's other
    // steps run. The pipe is empty, so this never waits; but Qt may read what the helper wrote
    // meanwhile, and an answer read here must still come from the event loop.
    m_isAsking = true;
    m_process->waitForBytesWritten(0);
    m_isAsking = false;
    m_process->closeWriteChannel();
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
    connect(m_process, &QProcess::finished, this, [this] {
        releaseSlot(&m_slot);
        deleteLater();
    });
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
        m_state = State::Ready;
        Q_EMIT ready();
        return;
    }
    case State::Ready:
        fail(QStringLiteral("the decoding helper spoke before it was asked"));
        return;
    case State::Asked:
        break;
    case State::Answered:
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
        = PictureWire::parseHeader(m_header.constData());
    // Nothing follows a header: a helper that writes more is not answering.
    if (!announced || !PictureWire::fitsWithin(announced->size, m_asked)
        || m_process->bytesAvailable() > 0) {
        fail(QStringLiteral("the decoding helper gave a malformed answer"));
        return;
    }
    // The mapping made ahead of need, unless there is none or it is too small for this picture.
    const auto bytes = size_t(PictureWire::pixelBytes(announced->size));
    PixelsMapping mapping = m_mapping.valid() ? m_mapping.get() : PixelsMapping();
    if (mapping.length < bytes) {
        unmap(&mapping);
        mapping = mapPixelsFile(m_pixelsFd, bytes);
    }
    const QImage picture = mapping.address ? mappedPicture(&mapping, *announced) : QImage();
    if (picture.isNull()) {
        fail(QStringLiteral("no memory for the picture"));
        return;
    }
    m_state = State::Answered;
    if (m_isAsking)
        QMetaObject::invokeMethod(
            this, [this, picture] { Q_EMIT answered(picture); }, Qt::QueuedConnection);
    else
        Q_EMIT answered(picture);
}

void PictureHelper::processFinished()
{
    releaseSlot(&m_slot); // Qt has reaped it
    // The header may have arrived together with the exit.
    readOutput();
    if (m_state == State::Starting || m_state == State::Ready)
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
    if (m_state == State::Failed || m_state == State::Answered)
        return;
    m_state = State::Failed;
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
    // Never from inside a call: Qt may report a failure to start from inside start().
    QMetaObject::invokeMethod(
        this, [this, reason] { Q_EMIT failed(reason); }, Qt::QueuedConnection);
}

PicturePool::PicturePool(const QString &program, const Timings &timings, QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_timings(timings)
{
    m_spareTimer.setSingleShot(true);
    connect(&m_spareTimer, &QTimer::timeout, this, [this] {
        endRetired();
        if (m_nearTimer.isActive())
            startSpare();
    });
    m_nearTimer.setSingleShot(true);
    connect(&m_nearTimer, &QTimer::timeout, this, &PicturePool::rest);
    m_spareTimer.start(m_timings.firstSpare);
    keepNear(m_timings.firstSpare + m_timings.keepSpare);
}

PicturePool::~PicturePool()
{
    stop();
}

PictureHelper *PicturePool::startHelper()
{
    auto *helper = new PictureHelper(m_program, m_size, this);
    ++m_started;
    qCDebug(lcPicture, "helper %lld started", helper->processId());
    return helper;
}

void PicturePool::startSpare()
{
    if (m_spare || m_isStopped)
        return;
    m_spare = startHelper();
    // A spare that dies while it waits (or never starts) is dropped; the next load starts another
    // rather than this starting one after another here.
    PictureHelper *spare = m_spare;
    connect(spare, &PictureHelper::failed, this, [this, spare] {
        if (m_spare == spare) {
            m_spare = nullptr;
            end(spare);
        }
    });
}

PictureHelper *PicturePool::take(const QSize &size)
{
    m_size = size;
    // The load starts its own helper if there is no spare; a spare started meanwhile would only
    // compete with it. The helper that answered last goes now.
    m_spareTimer.stop();
    endRetired();
    m_isLent = true;
    PictureHelper *helper = std::exchange(m_spare, nullptr);
    // A spare that died while it waited, its end not yet reported, is no use.
    if (helper && helper->hasFailed()) {
        end(helper);
        helper = nullptr;
    }
    if (helper)
        helper->disconnect(this);
    else
        helper = startHelper();
    return helper;
}

void PicturePool::giveBack(PictureHelper *helper)
{
    m_isLent = false;
    helper->disconnect(this);
    // The helper may have been asked after all, or died: only a clean one is kept.
    if (m_isStopped || m_spare || helper->isAsked() || helper->hasFailed()) {
        end(helper);
        return;
    }
    m_spare = helper;
    connect(helper, &PictureHelper::failed, this, [this, helper] {
        if (m_spare == helper) {
            m_spare = nullptr;
            end(helper);
        }
    });
    // A load was given up for a newer one, which is usually on its way.
    keepNear(m_timings.keepSpare);
}

void PicturePool::retire(PictureHelper *helper)
{
    helper->disconnect(this);
    m_retired.append(helper);
}

void PicturePool::end(PictureHelper *helper)
{
    helper->disconnect(this);
    qCDebug(lcPicture, "helper %lld ended", helper->processId());
    helper->end();
}

void PicturePool::loadEnded()
{
    m_isLent = false;
    if (m_isStopped)
        return;
    keepNear(m_timings.keepSpare);
    m_spareTimer.start(m_timings.nextSpare);
}

void PicturePool::expectSoon(std::chrono::milliseconds within)
{
    if (m_isStopped)
        return;
    keepNear(std::max(within, std::chrono::milliseconds(0)) + m_timings.keepSpare);
    // While a load is in flight the spare comes after it: started now, it would compete with the
    // decode.
    if (!m_isLent && !m_spareTimer.isActive())
        startSpare();
}

void PicturePool::keepNear(std::chrono::milliseconds duration)
{
    if (!m_nearTimer.isActive() || m_nearTimer.remainingTimeAsDuration() < duration)
        m_nearTimer.start(duration);
}

void PicturePool::endRetired()
{
    const QList<QPointer<PictureHelper>> retired = std::exchange(m_retired, {});
    for (const QPointer<PictureHelper> &helper : retired)
        if (helper)
            end(helper);
}

void PicturePool::rest()
{
    // Nothing is near: the spare's memory is worth more than its head start.
    endRetired();
    if (PictureHelper *spare = std::exchange(m_spare, nullptr))
        end(spare);
}

void PicturePool::stop()
{
    m_isStopped = true;
    m_spareTimer.stop();
    m_nearTimer.stop();
    m_spare = nullptr;
    m_retired.clear();
    // Every helper of the pool, whoever uses it: no event loop may be left to see one die, so
    // each is killed and reaped here.
    const QList<PictureHelper *> helpers
        = findChildren<PictureHelper *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(helpers);
}

void PicturePool::endAllHelpers() noexcept
{
    const int savedErrno = errno;
    for (std::atomic<int> &slot : liveHelpers) {
        const int value = slot.exchange(0);
        if (value <= 0)
            continue;
        const int pidfd = value - 1;
        ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        siginfo_t info;
        while (::waitid(P_PIDFD, id_t(pidfd), &info, WEXITED) < 0 && errno == EINTR) { }
        ::close(pidfd);
    }
    errno = savedErrno;
}
