// SPDX-License-Identifier: MIT
#pragma once

#include "musicwire.h"

#include <QObject>
#include <QTimer>

#include <optional>

class HelperProcess;

// One velorin-music process, started at once and then asked for one file's cover at a time (see
// musicwire.h), up to MusicWire::MaxFilesPerHelper. A request it doesn't answer within the time
// limit, a crash, or an answer out of form ends it: it is never asked again after a failure.
// Every callback comes from the event loop, never from inside a call.
class MusicHelper : public QObject
{
    Q_OBJECT
public:
    struct Failure
    {
        QString reason;
        // The named file it was reading when it failed, and that file as it then was.
        std::optional<MusicWire::File> file;
        std::optional<MusicWire::Stamp> stamp;
        bool hasStarted = true; // false: the program is missing or could not start
    };

    // Starts program at once, for covers of at most maxBytes.
    MusicHelper(const QString &program, qint64 maxBytes, int timeoutMilliseconds,
                QObject *parent = nullptr);
    // Kills the process if it still runs and reaps it.
    ~MusicHelper() override;

    // Whether it can be asked now: running, not asked, with files left.
    bool isReady() const { return m_state == State::Ready; }
    bool isBusy() const { return m_state == State::Asked; }
    qint64 processId() const;

    void ask(const MusicWire::Request &request);
    // Kills the process without a word more from it; the object goes once the process is reaped.
    void end();

Q_SIGNALS:
    // The cover's bytes, or none (empty) and why.
    void answered(const QByteArray &bytes, const QString &reason);
    // No answer will come.
    void failed(const MusicHelper::Failure &failure);

private:
    enum class State { Ready, Asked, Spent, Failed };

    void readOutput();
    void processFinished();
    void fail(const QString &reason, bool hasStarted = true);
    QString exitReason() const;

    qint64 m_maxBytes;
    HelperProcess *m_process = nullptr;
    QTimer m_deadline;
    State m_state = State::Ready;
    int m_served = 0;
    QByteArray m_output; // what it said of the request in hand
    std::optional<MusicWire::File> m_file;
    std::optional<MusicWire::Stamp> m_stamp;
};
