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
#include <future>

// Loads each picture by running velorin-picture on it, so that no decoder ever runs in the saver:
// a file that crashes or hangs a decoder costs one helper process, killed at the time limit,
// never the window. Everything is asynchronous: nothing here waits for the helper, and a failure
// found at once (an empty path, a helper that cannot start) is still reported from the event
// loop, never from inside load(). The helper's answer (see picturewire.h) is checked against what
// was asked before it becomes a picture.
//
// Starting the helper costs more than most decodes, so one helper is kept started ahead of need
// ("--stdin": ready and idle until it reads its one request). A load hands it the request; the
// next spare is started shortly after that load finishes, so that it competes neither with the
// decode nor with the paint that shows the picture. (A cancelled load starts none: the next load,
// usually at once, starts its own.) Each helper still decodes one picture only, under its limits,
// and is gone after it.
//
// The pixels come through a memory file of the loader's that each helper inherits, sealed at the
// size asked for before the request goes out; the picture maps it, so a large picture costs no
// copy on its way to the screen, and no helper can take the memory from under it.
class ProcessPictureLoader : public PictureLoader
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit { 5000 };
    // From the loader's making to the start of its first spare helper.
    static constexpr std::chrono::milliseconds FirstSpareDelay { 300 };
    // From the end of a load to the start of the next spare helper (and the end of the helper
    // that answered it).
    static constexpr std::chrono::milliseconds NextSpareDelay { 50 };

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

    // A read-only mapping of a helper's memory file.
    struct Mapping
    {
        void *address = nullptr;
        size_t length = 0;
    };

private:
    // A helper process with its memory file and, when the file is mapped ahead of need, the
    // saver's mapping of it (made on another thread).
    struct Helper
    {
        QProcess *process = nullptr;
        int pixelsFd = -1;
        std::future<Mapping> mapping;
    };

    void readOutput();
    void helperFinished();
    void helperError(QProcess::ProcessError error);
    void timedOut();
    // Ends the load in flight: the helper, if still there, is killed and emits nothing more.
    void fail();
    void failLater();
    void finish(bool ok, const QImage &image);
    // Drops the load's helper and its memory file.
    void abandonHelper();
    // Kills the load in flight (no finished() follows) and the spare.
    void stopHelpers();
    // Starts a spare helper unless one is already there.
    void startSpare();
    void spareEnded();
    // Makes the spare (started now when there is none) the load's helper; false when none can
    // start.
    bool takeSpare();
    // Kills a helper and lets go of its memory file; the process is deleted once reaped (at once
    // when the loader is stopping).
    void abandon(Helper *helper);
    void abandon(QProcess *process);

    QString m_program;
    std::chrono::milliseconds m_timeLimit;
    QTimer m_deadline;
    QTimer m_spareTimer;
    Helper m_helper; // the load in flight's, until it ends or is abandoned
    Helper m_spare; // started, waiting for a request
    Helper m_answered; // the last load's, once it answered, until the next spare starts
    bool m_isLoading = false;
    quint64 m_loadId = 0; // tells a queued report for an earlier load from one for this load
    QSize m_size; // what the load in flight asked for
    QByteArray m_header; // the answer, while it arrives
    bool m_isStopping = false; // the loader or the event loop is ending
};
