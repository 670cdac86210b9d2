// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <chrono>
#include <future>

class QProcess;

// A read-only mapping of a helper's memory file.
struct PixelsMapping
{
    void *address = nullptr;
    size_t length = 0;
};

// One velorin-picture process in its waiting mode ("--stdin", see picturewire.h) with the memory
// file it writes its pixels to: started, then ready (its mark seen), then asked for one picture,
// then answered or failed. It decodes one picture in its life. Every signal comes from the event
// loop, never from inside a call, a failure to start included.
class PictureHelper : public QObject
{
    Q_OBJECT
public:
    // Starts program at once. expected, when valid, is the size it will likely be asked for: its
    // memory file is sized and mapped for that ahead of need (the mapping on another thread).
    PictureHelper(const QString &program, const QSize &expected, QObject *parent);
    // Kills the process if it still runs and reaps it: this waits for the process to die.
    ~PictureHelper() override;

    bool isReady() const { return m_state == State::Ready; }
    // Whether it has been sent its request, that is, may have started decoding.
    bool isAsked() const { return m_state == State::Asked || m_state == State::Answered; }
    // Whether it failed or was ended: it will never answer.
    bool hasFailed() const { return m_state == State::Failed; }
    qint64 processId() const;

    // Sends the request for the file at path (as the system names it) decoded to about size; only
    // once, only when ready. The answer or the failure follows.
    void ask(const QSize &size, const QByteArray &path);
    // Kills the process without a word more from it; the object goes once the process is reaped.
    void end();

Q_SIGNALS:
    void ready();
    // The picture, mapped from the memory file (read-only: writing to it copies it first).
    void answered(const QImage &picture);
    // No picture will come; reason in a few words.
    void failed(const QString &reason);

private:
    enum class State { Starting, Ready, Asked, Answered, Failed };

    void readOutput();
    void processFinished();
    void fail(const QString &reason);
    QString exitReason() const;

    QString m_program;
    QProcess *m_process = nullptr;
    State m_state = State::Starting;
    int m_pixelsFd = -1;
    std::future<PixelsMapping> m_mapping; // made ahead of need, on another thread
    QSize m_asked;
    QByteArray m_header; // the answer, while it arrives
    bool m_isAsking = false; // inside ask()
    int m_slot = -1; // in the table of live helpers that endAllHelpers() reads
};

// The helpers of one loader: it keeps one started ahead of need (the spare) while a load is
// likely soon, hands it to a load, takes back one that was never asked, and ends the others.
//
// A spare costs a process's memory (tens of MiB) for as long as it waits, so it is kept only while
// a change is near: after a load (a burst of items, a default picture may follow), after
// expectSoon() (the last seconds of an item, a key that changes it), each for keepSpare more;
// then it is ended and the next load starts its own helper. A load that finds none starts one at
// once.
class PicturePool : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        // From the pool's making to its first spare: the first item is on its way, but a helper
        // starting would compete with the window's first frame.
        std::chrono::milliseconds firstSpare { 300 };
        // From the end of a load to the next spare (and the end of the helper that answered):
        // neither competes with the paint that shows the picture.
        std::chrono::milliseconds nextSpare { 50 };
        // How long a spare is kept once nothing near keeps it.
        std::chrono::milliseconds keepSpare { 3000 };
    };

    PicturePool(const QString &program, const Timings &timings, QObject *parent = nullptr);
    // Ends every helper of the pool and reaps it (see stop()).
    ~PicturePool() override;

    // A helper for a load of size: the spare, or one started now. The caller uses it until it
    // hands it back through giveBack(), retire() or end(), and says when the load has ended.
    PictureHelper *take(const QSize &size);
    // A helper that was never asked becomes the spare again: it is as good as new.
    void giveBack(PictureHelper *helper);
    // A helper that answered: it is ended when the next spare starts.
    void retire(PictureHelper *helper);
    // Ends a helper at once.
    void end(PictureHelper *helper);
    // A load has ended or was given up: the next spare starts shortly (unless a load takes a
    // helper first).
    void loadEnded();
    // A load is likely within within: a spare is started now if there is none (after the load in
    // flight, if any), and kept until within and keepSpare have passed.
    void expectSoon(std::chrono::milliseconds within);
    // Ends and reaps every helper now; the pool starts none after it.
    void stop();

    bool hasSpare() const { return m_spare != nullptr; }
    bool hasReadySpare() const { return m_spare && m_spare->isReady(); }
    // Helpers started since the pool was made.
    int startedCount() const { return m_started; }

    // Kills and reaps every helper of every pool in the process, at once: for the program's exit
    // paths (an exit() from deep inside the window system, a fatal signal), where no event loop
    // runs again and no destructor may. Async-signal-safe; nothing else may run in the pools
    // meanwhile or after it.
    static void endAllHelpers() noexcept;

private:
    PictureHelper *startHelper();
    void startSpare();
    void keepNear(std::chrono::milliseconds duration);
    void endRetired();
    void rest();

    QString m_program;
    Timings m_timings;
    QSize m_size; // what the last load asked for, which the next one likely asks for again
    PictureHelper *m_spare = nullptr;
    QList<QPointer<PictureHelper>> m_retired;
    QTimer m_spareTimer;
    QTimer m_nearTimer; // runs while a change is near
    int m_started = 0;
    bool m_isLent = false; // a load has a helper
    bool m_isStopped = false;
};
