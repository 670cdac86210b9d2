// SPDX-License-Identifier: MIT
#include "processpictureloader.h"

#include "helperpath.h"
#include "helperprocess.h"
#include "picturehelper.h"
#include "picturewire.h"

#include <QCoreApplication>
#include <QFile>

ProcessPictureLoader::ProcessPictureLoader(QObject *parent)
    : ProcessPictureLoader(HelperPath::pictureHelper(), DefaultTimeLimit, {}, parent)
{ }

ProcessPictureLoader::ProcessPictureLoader(const QString &helperProgram,
                                           std::chrono::milliseconds timeLimit,
                                           const PicturePool::Timings &timings, QObject *parent)
    : PictureLoader(parent)
    , m_pool(helperProgram, timings)
    , m_timeLimit(timeLimit)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ProcessPictureLoader::timedOut);
    connect(&m_pool, &PicturePool::helperReady, this, &ProcessPictureLoader::ask);
    connect(&m_pool, &PicturePool::helperFailed, this, [this](const QString &reason) {
        if (m_isLoading && !m_helper)
            finish(false, QImage(), reason);
    });
    // Killed at the end of the event loop and reaped in the destructor: the helpers die (a
    // process takes milliseconds to) while the program tears its windows down, instead of the
    // teardown waiting for them.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ProcessPictureLoader::stop);
}

ProcessPictureLoader::~ProcessPictureLoader()
{
    cancel();
    m_pool.stop();
}

void ProcessPictureLoader::endAllHelpers() noexcept
{
    HelperProcess::endAll();
}

void ProcessPictureLoader::load(const QString &path, const QSize &size)
{
    cancel();
    m_isLoading = true;
    ++m_loadId;
    m_size = size;
    m_error.clear();
    if (path.isEmpty()) {
        failLater(QStringLiteral("no file named"));
        return;
    }
    if (!PictureWire::isValidSize(size)) {
        failLater(QStringLiteral("the picture field has no usable size"));
        return;
    }
    m_path = QFile::encodeName(path);
    if (m_path.size() > PictureWire::MaxPathBytes) {
        failLater(QStringLiteral("the path is too long"));
        return;
    }
    if (!PictureWire::isValidPath(m_path)) {
        failLater(QStringLiteral("the path holds a NUL character"));
        return;
    }
    m_deadline.start(m_timeLimit);
    ask();
}

// Asks a ready helper for the load in flight; without one, the pool readies one and this runs
// again.
void ProcessPictureLoader::ask()
{
    if (!m_isLoading || m_helper)
        return;
    m_helper = m_pool.takeReady(m_size);
    if (!m_helper)
        return;
    connect(m_helper, &PictureHelper::answered, this,
            [this](const QImage &picture) { finish(true, picture, QString()); });
    connect(m_helper, &PictureHelper::failed, this,
            [this](const QString &reason) { finish(false, QImage(), reason); });
    m_helper->ask(m_size, m_path);
}

void ProcessPictureLoader::cancel()
{
    if (!m_isLoading)
        return;
    m_isLoading = false;
    const auto timeLeft = m_deadline.remainingTimeAsDuration();
    m_deadline.stop();
    if (PictureHelper *helper = std::exchange(m_helper, nullptr)) {
        helper->disconnect(this);
        m_pool.supersede(helper, timeLeft);
    }
    m_pool.loadEnded();
}

void ProcessPictureLoader::stop()
{
    cancel();
    m_pool.endHelpers();
}

void ProcessPictureLoader::expectSoon(std::chrono::milliseconds within)
{
    m_pool.expectSoon(within);
}

void ProcessPictureLoader::timedOut()
{
    const QString limit = QString::number(double(m_timeLimit.count()) / 1000);
    finish(false, QImage(),
           m_helper ? QStringLiteral("the decoder took longer than %1 s").arg(limit)
                    : QStringLiteral("the decoding helper was not ready within %1 s").arg(limit));
}

void ProcessPictureLoader::failLater(const QString &reason)
{
    const quint64 loadId = m_loadId;
    QMetaObject::invokeMethod(
        this,
        [this, loadId, reason] {
            if (m_isLoading && loadId == m_loadId)
                finish(false, QImage(), reason);
        },
        Qt::QueuedConnection);
}

void ProcessPictureLoader::finish(bool ok, const QImage &image, const QString &reason)
{
    // Everything is reset before the signal: a slot may start the next load at once.
    m_isLoading = false;
    m_deadline.stop();
    m_error = ok ? QString() : reason;
    if (PictureHelper *helper = std::exchange(m_helper, nullptr)) {
        helper->disconnect(this);
        // One that answered serves on; one that failed, or was too slow, is ended whatever it
        // was doing.
        if (ok)
            m_pool.giveBack(helper);
        else
            m_pool.end(helper);
    }
    m_pool.loadEnded();
    Q_EMIT finished(ok, image);
}
