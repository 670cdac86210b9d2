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
//
// Starting the helper costs more than most decodes, so one helper is kept started ahead of need
// ("--stdin": ready and idle until it reads its one request). A load hands it the request; the
// next spare is started once that load finishes, so it never competes with the decode for the
// CPU. (A cancelled load starts none: the next load, usually at once, starts its own.)
// Each helper still decodes one picture only, under its limits, and is gone after it.
class ProcessPictureLoader : public PictureLoader
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit { 5000 };
    // From the loader's making to the start of its first spare helper.
    static constexpr std::chrono::milliseconds FirstSpareDelay { 300 };

    // Runs velorin-picture as installed beside the running program (see helperpath.h).
    explicit ProcessPictureLoader(QObject *parent = nullptr);
    // Runs helperProgram instead and gives up on it after timeLimit. Both start the first spare
    // helper after FirstSpareDelay. The helpers are stopped when the application's event loop
    // ends (aboutToQuit), or with the loader, whichever comes first.
    ProcessPictureLoader(const QString &helperProgram, std::chrono::milliseconds timeLimit,
                         QObject *parent = nullptr);
    // Kills the helpers still running, the spare included. They are reaped once the event loop
    // sees them die (at the latest when the application object goes), so this never waits.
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
    // Kills the load in flight (no finished() follows) and the spare.
    void stopHelpers();
    // Starts a spare helper unless one is already there.
    void startSpare();
    void spareEnded();
    // The spare (started now when there is none), no longer a spare; null when none can start.
    QProcess *takeSpare();
    // Kills a helper; it is deleted once reaped (at once when the loader is stopping).
    void abandon(QProcess *helper);

    QString m_program;
    std::chrono::milliseconds m_timeLimit;
    QTimer m_deadline;
    QProcess *m_helper = nullptr; // the load in flight's helper, until it ends or is abandoned
    QProcess *m_spare = nullptr; // started, waiting for a request
    bool m_isLoading = false;
    quint64 m_loadId = 0; // tells a queued report for an earlier load from one for this load
    QSize m_size; // what the load in flight asked for
    QByteArray m_header; // the answer's header, while it arrives
    QImage m_image; // allocated once the header is checked; filled as the pixels arrive
    qint64 m_pixelBytesRead = 0;
    bool m_isStopping = false; // the loader or the event loop is ending
};
