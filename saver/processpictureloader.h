// SPDX-License-Identifier: MIT
#pragma once

#include "pictureloader.h"
#include "picturepool.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTimer>

#include <chrono>

// Loads each picture by running velorin-picture on it, so that no decoder ever runs in the saver:
// a file that crashes or hangs a decoder costs one helper process, killed at the time limit,
// never the window. Everything is asynchronous: nothing here waits for the helper, and a failure
// found at once (an empty path, a helper that cannot start) is still reported from the event
// loop, never from inside load(). The helper's answer (see picturewire.h) is checked against what
// was asked before it becomes a picture, and every failure keeps its reason (errorString()).
//
// The helpers come from a PicturePool, which keeps one started ahead of need while a load is
// likely, and keeps one that answered for the next load: a run of items goes through one helper.
// A load holds its request until a helper is ready for it; a newer load (or a cancel() and a
// load) while it waits takes its place, so that a burst of items starts no process per item. A
// helper that has started decoding an item given up is left to finish it within the time limit
// (its picture is dropped), then serves again.
//
// The pixels come through buffers (memory files) of the loader's that each helper inherits: the
// picture maps the one named in its request, so a large picture costs no copy on its way to the
// screen, no helper can take the memory from under it, and no buffer is written while a picture
// over it is held.
class ProcessPictureLoader : public PictureLoader
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit { 5000 };

    // Runs velorin-picture as installed beside the running program (see helperpath.h).
    explicit ProcessPictureLoader(QObject *parent = nullptr);
    // Runs helperProgram instead and gives up on a load after timeLimit (from load() on, the
    // helper's start included); timings are the pool's. The helpers are stopped when the
    // application's event loop ends (aboutToQuit), or with the loader, whichever comes first.
    ProcessPictureLoader(const QString &helperProgram, std::chrono::milliseconds timeLimit,
                         const PicturePool::Timings &timings = {}, QObject *parent = nullptr);
    // Kills the helpers still running, the spare included, and reaps them.
    ~ProcessPictureLoader() override;

    // A load while another is in flight replaces it.
    void load(const QString &path, const QSize &size) override;
    // No finished() follows for the load in flight. A helper decoding for it is left to finish
    // within the load's time limit, and then serves the next load.
    void cancel() override;
    // Kills every helper at once, the spare included, and starts none after it; each is reaped
    // once the event loop sees it die, or with the loader.
    void stop() override;
    QString errorString() const override { return m_error; }
    void expectSoon(std::chrono::milliseconds within) override;

    const PicturePool &pool() const { return m_pool; }

    // Kills and reaps every helper the process started (the picture helpers of every loader), at
    // once: for the program's exit paths. See HelperProcess::endAll().
    static void endAllHelpers() noexcept;

private:
    void ask();
    void timedOut();
    void failLater(const QString &reason);
    void finish(bool ok, const QImage &image, const QString &reason);

    PicturePool m_pool;
    std::chrono::milliseconds m_timeLimit;
    QTimer m_deadline;
    PictureHelper *m_helper = nullptr; // the one decoding for the load in flight
    bool m_isLoading = false;
    quint64 m_loadId = 0; // tells a queued report for an earlier load from one for this load
    QSize m_size; // what the load in flight asks for
    QByteArray m_path; // and of which file, as the system names it
    QString m_error;
};
