// SPDX-License-Identifier: MIT
#include "musichelper.h"

#include "helperprocess.h"

#include <QFileInfo>

#include <csignal>
#include <cstring>

MusicHelper::MusicHelper(const QString &program, qint64 maxBytes, int timeoutMilliseconds,
                         QObject *parent)
    : QObject(parent)
    , m_maxBytes(maxBytes)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(timeoutMilliseconds);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("the music file took too long")); });
    m_process = new HelperProcess(this);
    // The helper's one-line reasons are for a person running it by hand.
    m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &MusicHelper::readOutput);
    connect(m_process, &QProcess::finished, this, &MusicHelper::processFinished);
    connect(m_process, &QProcess::errorOccurred, this,
            [this, program](QProcess::ProcessError error) {
                // A helper that started always ends with finished(); one that did not start never
                // does.
                if (error != QProcess::FailedToStart)
                    return;
                const QFileInfo info(program);
                fail(info.isFile() && info.isExecutable()
                         ? QStringLiteral("the music helper could not start")
                         : QStringLiteral("the music helper is missing"));
            });
    m_process->launch(
        program, { QString::fromLatin1(MusicWire::MaxBytesOption), QString::number(maxBytes) }, {});
}

MusicHelper::~MusicHelper()
{
    if (m_process) {
        m_process->disconnect(this);
        delete m_process; // kills and reaps it
    }
}

qint64 MusicHelper::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void MusicHelper::ask(const MusicWire::Request &request)
{
    if (m_state != State::Ready)
        return;
    m_state = State::Asked;
    m_output.clear();
    m_file.reset();
    m_stamp.reset();
    m_deadline.start();
    m_process->write(MusicWire::requestBytes(request));
}

void MusicHelper::end()
{
    m_state = State::Failed; // nothing more from it reaches anyone
    m_deadline.stop();
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        deleteLater();
        return;
    }
    m_process->disconnect(this);
    // Deleting a running QProcess waits for the process to die. Instead it is killed and deleted
    // once Qt has seen it die and reaped it, so no zombie stays behind.
    connect(m_process, &QProcess::finished, this, &QObject::deleteLater);
    m_process->kill();
}

void MusicHelper::readOutput()
{
    m_output += m_process->readAllStandardOutput();
    if (m_state != State::Asked) {
        if (!m_output.isEmpty() && m_state != State::Failed)
            fail(QStringLiteral("the music helper spoke before it was asked"));
        return;
    }
    for (;;) {
        const qsizetype end = m_output.indexOf('\n');
        if (end < 0) {
            // Nothing it may say is that long without its line's end.
            if (m_output.size() > MusicWire::MaxLineBytes + MusicWire::MaxLineBytes)
                fail(QStringLiteral("the music helper gave a malformed answer"));
            return;
        }
        const QByteArray line = m_output.left(end);
        const qsizetype space = line.indexOf(' ');
        const QByteArray word = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        if (word == "open" && (rest == "art" || rest == "track")) {
            m_file = rest == "art" ? MusicWire::File::Art : MusicWire::File::Track;
            m_stamp.reset();
        } else if (word == "stat") {
            const QByteArrayList fields = rest.split(' ');
            constexpr qint64 Max = std::numeric_limits<qint64>::max();
            const auto size = MusicWire::parseNumber(fields.value(0), Max);
            const auto modified = MusicWire::parseNumber(fields.value(1), Max);
            if (!size || !modified || fields.size() != 2) {
                fail(QStringLiteral("the music helper gave a malformed answer"));
                return;
            }
            m_stamp = MusicWire::Stamp { *size, *modified };
        } else if (word == "cover") {
            const auto bytes = MusicWire::parseNumber(rest, m_maxBytes);
            if (!bytes || *bytes == 0) {
                fail(QStringLiteral("the music helper gave a malformed answer"));
                return;
            }
            if (m_output.size() - end - 1 < *bytes) {
                // The rest is on its way, in pieces of the pipe's size: room for it all at once.
                m_output.reserve(end + 1 + qsizetype(*bytes));
                return;
            }
            if (m_output.size() - end - 1 > *bytes) {
                fail(QStringLiteral("the music helper spoke out of turn"));
                return;
            }
            const QByteArray cover = m_output.mid(end + 1);
            m_output.clear();
            m_deadline.stop();
            m_state = ++m_served < MusicWire::MaxFilesPerHelper ? State::Ready : State::Spent;
            Q_EMIT answered(cover, QString());
            return;
        } else if (word == "none") {
            if (m_output.size() > end + 1) {
                fail(QStringLiteral("the music helper spoke out of turn"));
                return;
            }
            m_output.clear();
            m_deadline.stop();
            m_state = ++m_served < MusicWire::MaxFilesPerHelper ? State::Ready : State::Spent;
            Q_EMIT answered(QByteArray(), QString::fromUtf8(rest));
            return;
        } else {
            fail(QStringLiteral("the music helper gave a malformed answer"));
            return;
        }
        m_output.remove(0, end + 1);
    }
}

void MusicHelper::processFinished()
{
    // The answer may have arrived together with the exit.
    readOutput();
    if (m_state == State::Asked)
        fail(exitReason());
    else if (m_state == State::Ready)
        m_state = State::Spent; // it can't be asked: the reader starts another
}

QString MusicHelper::exitReason() const
{
    const int code = m_process->exitCode();
    if (m_process->exitStatus() == QProcess::CrashExit) {
        // The exit code of a process ended by a signal is the signal's number.
        switch (code) {
        case SIGXCPU:
            return QStringLiteral("the music helper was ended by its CPU limit");
        case SIGKILL:
            return QStringLiteral("the music helper was killed");
        default: {
            const char *name = ::sigabbrev_np(code);
            return QStringLiteral("the music helper crashed (SIG%1)")
                .arg(QString::fromLatin1(name ? name : "?"));
        }
        }
    }
    return QStringLiteral("the music helper ended without an answer (status %1)").arg(code);
}

void MusicHelper::fail(const QString &reason, bool hasStarted)
{
    if (m_state == State::Failed)
        return;
    const bool wasAsked = m_state == State::Asked;
    m_state = State::Failed;
    m_deadline.stop();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
    const Failure failure { reason, wasAsked ? m_file : std::nullopt,
                            wasAsked ? m_stamp : std::nullopt, hasStarted };
    // Never from inside a call: Qt may report a failure to start from inside start().
    QMetaObject::invokeMethod(
        this, [this, failure] { Q_EMIT failed(failure); }, Qt::QueuedConnection);
}
