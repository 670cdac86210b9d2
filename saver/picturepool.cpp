// SPDX-License-Identifier: MIT
#include "picturepool.h"

#include "picturewire.h"
#include "saverlog.h"

#include <QCoreApplication>
#include <QFileInfo>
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
    std::array<int, BufferCount> fds {};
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
        fds.at(size_t(&buffer - m_buffers.data())) = buffer.fd;
        descriptors.append(QString::number(buffer.fd));
    }
    // The first request's mapping, milliseconds of work for a large field, is made away from the
    // window's thread.
    if (PictureWire::isValidSize(expected))
        mapAhead(0, expected);

    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments({ QString::fromLatin1(PictureWire::StdinOption),
                              QString::fromLatin1(PictureWire::PixelsFdsOption),
                              descriptors.join(QLatin1Char(',')) });
    // In the child, between fork and exec, only calls that are safe there: the buffers stay open
    // across the exec there alone, and the helper dies with the saver however the saver ends
    // (should the saver be gone already, at once).
    const pid_t saver = ::getpid();
    m_process->setChildProcessModifier([fds, saver] {
        for (const int fd : fds)
            ::fcntl(fd, F_SETFD, 0);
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
    releaseSlot(&m_slot); // Qt has reaped it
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

PicturePool::PicturePool(const QString &program, const Timings &timings, QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_timings(timings)
{
    m_spareTimer.setSingleShot(true);
    connect(&m_spareTimer, &QTimer::timeout, this, [this] {
        endRetired();
        if (!m_nearTimer.isActive())
            return;
        if (m_spare)
            m_spare->prepare();
        else
            startSpare();
    });
    m_nearTimer.setSingleShot(true);
    connect(&m_nearTimer, &QTimer::timeout, this, &PicturePool::rest);
    m_raceTimer.setSingleShot(true);
    connect(&m_raceTimer, &QTimer::timeout, this, &PicturePool::startSpare);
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
    setSpare(startHelper());
}

// Makes helper, started or serving on, the one to lend next.
void PicturePool::setSpare(PictureHelper *helper)
{
    m_spare = helper;
    connect(helper, &PictureHelper::ready, this, &PicturePool::spareReady);
    // A spare that dies while it waits (or never starts) is dropped; the next load starts another
    // rather than this starting one after another here. A load that waits for it learns why.
    connect(helper, &PictureHelper::failed, this, [this, helper](const QString &reason) {
        if (m_spare != helper)
            return;
        qCDebug(lcPicture, "helper %lld failed while it waited: %s", helper->processId(),
                qUtf8Printable(reason));
        m_spare = nullptr;
        end(helper);
        if (m_isWaiting)
            Q_EMIT helperFailed(reason);
    });
}

void PicturePool::spareReady()
{
    if (m_isWaiting && m_spare && m_spare->isReady())
        Q_EMIT helperReady();
}

PictureHelper *PicturePool::takeReady(const QSize &size)
{
    m_size = size;
    // A spare started meanwhile would only compete with this load's helper. A helper that
    // answered its last picture goes now.
    m_spareTimer.stop();
    endRetired();
    m_isLoading = true;
    if (m_spare && m_spare->isReady()) {
        m_isWaiting = false;
        m_raceTimer.stop();
        PictureHelper *helper = std::exchange(m_spare, nullptr);
        helper->disconnect(this);
        return helper;
    }
    m_isWaiting = true;
    // A spare that can serve no more (it died, or every buffer of it is still in use) is no use;
    // one still starting is waited for.
    if (m_spare && !m_spare->isStarting())
        end(std::exchange(m_spare, nullptr));
    if (!m_spare) {
        if (m_finishing.isEmpty())
            startSpare();
        else if (!m_raceTimer.isActive())
            m_raceTimer.start(m_timings.waitForFinishing);
    }
    return nullptr;
}

void PicturePool::giveBack(PictureHelper *helper)
{
    helper->disconnect(this);
    if (m_isStopped || helper->hasFailed() || helper->isDecoding()) {
        end(helper);
        return;
    }
    serveOn(helper);
}

bool PicturePool::serveOn(PictureHelper *helper)
{
    if (helper->isSpent()) {
        m_retired.append(helper);
        return false;
    }
    // The one that serves on is kept over a spare that is not ready yet; over a ready one, it
    // goes.
    if (m_spare && m_spare->isReady()) {
        end(helper);
        return false;
    }
    if (m_spare)
        end(std::exchange(m_spare, nullptr));
    setSpare(helper);
    return true;
}

void PicturePool::supersede(PictureHelper *helper, std::chrono::milliseconds timeLeft)
{
    helper->disconnect(this);
    if (m_isStopped || !helper->isDecoding()) {
        giveBack(helper);
        return;
    }
    // Each time apart: a helper may finish, serve again and be superseded again before the
    // time of the first has passed.
    const quint64 round = ++m_supersedeRound;
    m_finishing.insert(helper, round);
    // Its answer reaches no one: the picture, and the buffer with it, goes at once.
    connect(helper, &PictureHelper::answered, this, [this, helper] { finished(helper); });
    const auto endFinishing = [this, helper] {
        m_finishing.remove(helper);
        end(helper);
        // The load that waited for it alone starts its own now.
        if (m_isWaiting && !m_spare)
            startSpare();
    };
    connect(helper, &PictureHelper::failed, this, endFinishing);
    QTimer::singleShot(std::max(timeLeft, std::chrono::milliseconds(0)), helper,
                       [this, helper, round, endFinishing] {
                           if (m_finishing.value(helper) == round)
                               endFinishing();
                       });
}

// A helper that was finishing a picture no longer wanted has answered.
void PicturePool::finished(PictureHelper *helper)
{
    m_finishing.remove(helper);
    helper->disconnect(this);
    const bool isNeeded = m_isWaiting || m_nearTimer.isActive();
    if (!isNeeded || helper->hasFailed()) {
        end(helper);
        return;
    }
    // It serves the load that waits unless a ready spare is there first; one still starting
    // has lost the race.
    if (!serveOn(helper))
        return;
    if (m_isWaiting && !helper->isReady()) {
        // Every buffer of it still in use: the load gets one of its own.
        end(std::exchange(m_spare, nullptr));
        startSpare();
        return;
    }
    spareReady();
}

void PicturePool::end(PictureHelper *helper)
{
    helper->disconnect(this);
    qCDebug(lcPicture, "helper %lld ended", helper->processId());
    helper->end();
}

void PicturePool::loadEnded()
{
    m_isLoading = false;
    m_isWaiting = false;
    m_raceTimer.stop();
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
    if (!m_isLoading && !m_spareTimer.isActive())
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
    // Nothing is near: the spare's memory is worth more than its head start. A helper finishing
    // a picture no longer wanted goes once it has answered.
    endRetired();
    if (PictureHelper *spare = std::exchange(m_spare, nullptr))
        end(spare);
}

void PicturePool::stop()
{
    m_isStopped = true;
    m_spareTimer.stop();
    m_nearTimer.stop();
    m_raceTimer.stop();
    m_spare = nullptr;
    m_finishing.clear();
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
