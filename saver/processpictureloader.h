// SPDX-License-Identifier: MIT
#pragma once

#include "pictureloader.h"

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTimer>

#include <chrono>

// Loads each picture by running velorin-picture on it, so that no decoder ever runs in the saver:
// a file that crashes or hangs a decoder costs one helper process, killed at the time limit,
// never the window. Everything is asynchronous: nothing here waits for the helper, and a failure
// found at once (an empty path, a helper that cannot start) is still reported from the event
// loop, never from inside load(). The helper's answer (see picturewire.h) is checked against what
// was asked before it becomes a picture, and no more bytes are taken than that answer needs.
class ProcessPictureLoader : public PictureLoader
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit { 5000 };

    // Runs velorin-picture as installed beside the running program (see helperpath.h).
    explicit ProcessPictureLoader(QObject *parent = nullptr);
    // Runs helperProgram instead and gives up on it after timeLimit.
    ProcessPictureLoader(const QString &helperProgram, std::chrono::milliseconds timeLimit,
                         QObject *parent = nullptr);
    // Kills a helper still running. It is reaped once the event loop sees it die (at the latest
    // when the application object goes), so this never waits for it.
    ~ProcessPictureLoader() override;

    // A load while another is in flight cancels the first.
    void load(const QString &path, const QSize &size) override;
    void cancel() override;

private:
    void readOutput();
    void helperFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void helperError(QProcess::ProcessError error);
    void timedOut();
    // Ends the load in flight: the helper, if still there, is killed and emits nothing more.
    void fail();
    void failLater();
    void finish(bool ok, const QImage &image);
    void abandonHelper();

    QString m_program;
    std::chrono::milliseconds m_timeLimit;
    QTimer m_deadline;
    QProcess *m_helper = nullptr; // the load in flight's helper, until it ends or is abandoned
    bool m_isLoading = false;
    quint64 m_loadId = 0; // tells a queued report for an earlier load from one for this load
    QSize m_size; // what the load in flight asked for
    QByteArray m_header; // the answer's header, while it arrives
    QImage m_image; // allocated once the header is checked; filled as the pixels arrive
    qint64 m_pixelBytesRead = 0;
};
