// SPDX-License-Identifier: MIT
#include "processpictureloader.h"

#include "helperpath.h"
#include "picturewire.h"

#include <QCoreApplication>
#include <QFile>

#include <optional>
#include <utility>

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
    // Not at once: a program that makes its loader on its way to its first frame would have the
    // helper's start compete with its own. A load before then starts its helper itself.
    QTimer::singleShot(FirstSpareDelay, this, &ProcessPictureLoader::startSpare);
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
    cancel();
    abandonHelper();
    if (QProcess *spare = std::exchange(m_spare, nullptr)) {
        spare->disconnect(this);
        abandon(spare);
    }
}

void ProcessPictureLoader::startSpare()
{
    if (m_spare || m_isStopping)
        return;
    m_spare = new QProcess;
    m_spare->setProgram(m_program);
    m_spare->setArguments({ QStringLiteral("--stdin") });
    // The helper's one-line reasons are for a person running it by hand; here they are noise.
    m_spare->setStandardErrorFile(QProcess::nullDevice());
    // A spare that dies while it waits (or never starts) is dropped; the next load starts another
    // rather than this starting one after another here.
    connect(m_spare, &QProcess::finished, this, &ProcessPictureLoader::spareEnded);
    connect(m_spare, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            spareEnded();
    });
    m_spare->start();
}

void ProcessPictureLoader::spareEnded()
{
    if (QProcess *spare = std::exchange(m_spare, nullptr)) {
        spare->disconnect(this);
        abandon(spare);
    }
}

QProcess *ProcessPictureLoader::takeSpare()
{
    startSpare(); // may fail at once, leaving none
    QProcess *helper = std::exchange(m_spare, nullptr);
    if (helper)
        helper->disconnect(this);
    return helper;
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
    m_helper = takeSpare();
    if (!m_helper) {
        failLater();
        return;
    }
    connect(m_helper, &QProcess::readyReadStandardOutput, this, &ProcessPictureLoader::readOutput);
    connect(m_helper, &QProcess::finished, this, &ProcessPictureLoader::helperFinished);
    connect(m_helper, &QProcess::errorOccurred, this, &ProcessPictureLoader::helperError);
    m_deadline.start(m_timeLimit);
    // Buffered by QProcess should the helper still be starting; the end of input ends the
    // request.
    m_helper->write(request);
    m_helper->closeWriteChannel();
    // Should the helper be gone already, its end not yet reported to these handlers, the load
    // fails from the event loop.
    if (m_helper->state() == QProcess::NotRunning) {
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
    m_image = QImage();
}

void ProcessPictureLoader::readOutput()
{
    if (!m_helper)
        return;
    if (m_image.isNull()) {
        m_header += m_helper->read(PictureWire::HeaderBytes - m_header.size());
        if (m_header.size() < PictureWire::HeaderBytes)
            return;
        const std::optional<QSize> announced = PictureWire::parseHeader(m_header.constData());
        if (!announced || *announced != m_size) {
            fail();
            return;
        }
        m_image = QImage(m_size, QImage::Format_ARGB32_Premultiplied);
        m_pixelBytesRead = 0;
        if (m_image.isNull() || m_image.sizeInBytes() != PictureWire::pixelBytes(m_size)) {
            fail();
            return;
        }
    }
    // Straight into the picture's memory: no second copy of a large answer.
    const qint64 expected = PictureWire::pixelBytes(m_size);
    char *pixels = reinterpret_cast<char *>(m_image.bits());
    while (m_helper->bytesAvailable() > 0) {
        if (m_pixelBytesRead == expected) {
            fail(); // more than the answer holds: not an answer at all
            return;
        }
        const qint64 count = m_helper->read(pixels + m_pixelBytesRead, expected - m_pixelBytesRead);
        if (count <= 0)
            break;
        m_pixelBytesRead += count;
    }
}

void ProcessPictureLoader::helperFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // The output may end the load, and a slot of finished() may start the next one at once.
    const quint64 loadId = m_loadId;
    readOutput(); // whatever arrived together with the exit
    if (!m_helper || loadId != m_loadId)
        return; // the output already ended this load
    const bool isComplete = exitStatus == QProcess::NormalExit && exitCode == 0 && !m_image.isNull()
        && m_pixelBytesRead == PictureWire::pixelBytes(m_size);
    if (!isComplete) {
        fail();
        return;
    }
    finish(true, std::exchange(m_image, QImage()));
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
    abandonHelper();
    m_header.clear();
    m_image = QImage();
    startSpare();
    Q_EMIT finished(ok, image);
}

void ProcessPictureLoader::abandonHelper()
{
    QProcess *helper = std::exchange(m_helper, nullptr);
    if (!helper)
        return;
    helper->disconnect(this);
    abandon(helper);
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
