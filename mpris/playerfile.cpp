// SPDX-License-Identifier: MIT
#include "playerfile.h"

#include "mprislog.h"

#include <QFile>
#include <QProcess>

namespace {

// cmus-remote -Q says a few hundred bytes; anything far beyond is not its answer.
constexpr qint64 MaxAnswerBytes = 64 * 1024;

}

PlayerFile::PlayerFile(const QString &program, int timeoutMilliseconds, QObject *parent)
    : QObject(parent)
    , m_program(program)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(timeoutMilliseconds);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        drop();
        Q_EMIT answered(QString());
    });
}

PlayerFile::~PlayerFile()
{
    // The question in hand, and any dropped ones not reaped yet, end with the object.
    const QList<QProcess *> processes = findChildren<QProcess *>();
    for (QProcess *process : processes) {
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
}

void PlayerFile::ask()
{
    drop();
    m_process = new QProcess(this);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        if (m_process->bytesAvailable() > MaxAnswerBytes) {
            drop();
            Q_EMIT answered(QString());
        }
    });
    connect(m_process, &QProcess::finished, this, &PlayerFile::finish);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        if (!m_isMissingSaid) {
            m_isMissingSaid = true;
            qCWarning(lcMpris, "%s could not start (%s): no covers for its player",
                      qPrintable(m_program), qPrintable(m_process->errorString()));
        }
        drop();
        // Never from inside ask(): Qt may report the failure from inside start().
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT answered(QString()); }, Qt::QueuedConnection);
    });
    m_deadline.start();
    m_process->start(m_program, { QStringLiteral("-Q") });
}

void PlayerFile::finish()
{
    QString path;
    const QList<QByteArray> lines = m_process->readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("file /")) {
            path = QFile::decodeName(line.mid(5));
            break;
        }
    }
    drop();
    Q_EMIT answered(path);
}

// Ends the question in hand, if any, without a word more from it.
void PlayerFile::drop()
{
    m_deadline.stop();
    if (!m_process)
        return;
    m_process->disconnect(this);
    if (m_process->state() == QProcess::NotRunning) {
        m_process->deleteLater();
    } else {
        // Deleted once Qt has seen it die and reaped it, so no zombie stays behind.
        connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
        m_process->kill();
    }
    m_process = nullptr;
}
