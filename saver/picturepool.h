// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

class QProcess;

// A read-only mapping of a helper's buffer.
struct PixelsMapping
{
    void *address = nullptr;
    size_t length = 0;
};

// One velorin-picture process in its waiting mode ("--stdin", see picturewire.h) with its ring of
// buffers (memory files) it writes pixels to: started, then ready (its mark seen), then asked for
// a picture, answered, and ready again for the next one, up to PictureWire::MaxPicturesPerHelper;
// or failed. A buffer is free again once the last copy of the picture made over it is gone (its
// mapping goes then), so a picture on screen is never written to: a request goes to a helper only
// while one of its buffers is free. Every signal comes from the event loop, never from inside a
// call, a failure to start included.
class PictureHelper : public QObject
{
    Q_OBJECT
public:
    // Buffers a helper gets: the picture on screen, the next one, and one for a picture that a
    // slot still holds.
    static constexpr int BufferCount = 3;

    // Starts program at once. expected, when valid, is the size it will likely be asked for: its
    // buffers are sized for it and the first is mapped ahead of need (on another thread).
    PictureHelper(const QString &program, const QSize &expected, QObject *parent);
    // Kills the process if it still runs and reaps it: this waits for the process to die. The
    // pictures it answered stay valid.
    ~PictureHelper() override;

    // Whether it can be asked now: it waits for a request, has a buffer free and pictures left.
    bool isReady() const;
    // Whether it has not yet said it is ready for its first request.
    bool isStarting() const { return m_state == State::Starting; }
    // Whether it has been asked and its answer has not come yet.
    bool isDecoding() const { return m_state == State::Asked || m_state == State::Answering; }
    // Whether it has answered its last picture: it decodes no more.
    bool isSpent() const { return m_state == State::Spent; }
    // Whether it failed or was ended: it will never answer.
    bool hasFailed() const { return m_state == State::Failed; }
    int answeredCount() const { return m_answered; }
    qint64 processId() const;

    // Sends the request for the file at path (as the system names it) decoded to about size, into
    // a free buffer; only when ready. The answer or the failure follows.
    void ask(const QSize &size, const QByteArray &path);
    // Maps the buffer the next request will likely use ahead of need (on another thread), sized
    // for what the last request asked for. For when nothing competes with it.
    void prepare();
    // Kills the process without a word more from it; the object goes once the process is reaped.
    void end();

Q_SIGNALS:
    // It can be asked (once started, and after each answer while it has pictures left), unless
    // every buffer is still in use.
    void ready();
    // The picture, mapped from its buffer (read-only: writing to it copies it first).
    void answered(const QImage &picture);
    // No picture will come; reason in a few words.
    void failed(const QString &reason);

private:
    enum class State { Starting, Waiting, Asked, Answering, Spent, Failed };
    struct Buffer
    {
        int fd = -1;
        // Shared with the cleanup of the picture made over it, which may outlive the helper.
        std::shared_ptr<std::atomic<bool>> inUse;
    };

    int freeBuffer() const;
    void mapAhead(int buffer, const QSize &size);
    PixelsMapping takeMapping(int buffer, size_t length);
    void readOutput();
    void complete(const QImage &picture);
    void processFinished();
    void fail(const QString &reason);
    QString exitReason() const;

    QString m_program;
    QProcess *m_process = nullptr;
    State m_state = State::Starting;
    std::array<Buffer, BufferCount> m_buffers;
    int m_buffer = -1; // the one the request in flight names
    // Made ahead of need, on another thread, for m_mappingBuffer.
    std::future<PixelsMapping> m_mapping;
    int m_mappingBuffer = -1;
    QSize m_asked;
    QByteArray m_header; // the answer, while it arrives
    int m_answered = 0;
    bool m_isAsking = false; // inside ask()
    int m_slot = -1; // in the table of live helpers that endAllHelpers() reads
};

// The helpers of one loader. It keeps one started ahead of need (the spare) while a load is
// likely soon and lends it to a load; a helper that answered comes back and is the spare again
// while it has a buffer free and pictures left, so a burst of items runs through one helper. A
// helper decoding a picture that is no longer wanted is left to finish (its answer is dropped and
// its buffer freed at once) and then serves again, unless it overruns its time. A helper that
// failed, timed out or crashed is never reused; one that answered its last picture is ended when
// the next spare starts.
//
// Containment is per helper: a hostile file that takes a helper over can at worst spoil the
// pictures decoded after it in the same run (PictureWire::MaxPicturesPerHelper), never the saver.
//
// A spare costs a process's memory (tens of MiB) for as long as it waits, so it is kept only while
// a change is near: after a load (a burst of items, a default picture may follow), after
// expectSoon() (the last seconds of an item, a key that changes it), each for keepSpare more;
// then it is ended and the next load starts its own helper.
class PicturePool : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        // From the pool's making to its first spare: the first item is on its way, but a helper
        // starting would compete with the window's first frame.
        std::chrono::milliseconds firstSpare { 300 };
        // From the end of a load to the next spare, or to readying the one that answered (and
        // the end of a helper that answered its last picture): neither competes with the paint
        // that shows the picture.
        std::chrono::milliseconds nextSpare { 50 };
        // How long a spare is kept once nothing near keeps it.
        std::chrono::milliseconds keepSpare { 3000 };
        // How long a load waits for a helper that is finishing a picture no longer wanted before
        // it starts another too; whichever is ready first then takes it.
        std::chrono::milliseconds waitForFinishing { 250 };
    };

    PicturePool(const QString &program, const Timings &timings, QObject *parent = nullptr);
    // Ends every helper of the pool and reaps it (see stop()).
    ~PicturePool() override;

    // A helper that can be asked for a load of size now, lent to the caller until it hands it
    // back through giveBack(), supersede() or end(); or none yet: the pool then readies one and
    // says so with helperReady() (or helperFailed()), and the caller asks again.
    PictureHelper *takeReady(const QSize &size);
    // A helper that answered (or was never asked): the spare again if it can serve on.
    void giveBack(PictureHelper *helper);
    // A helper decoding a picture no longer wanted: its answer is dropped, and it serves again
    // once it has answered within timeLeft; else it is ended.
    void supersede(PictureHelper *helper, std::chrono::milliseconds timeLeft);
    // Ends a helper at once.
    void end(PictureHelper *helper);
    // A load has ended or was given up: the next spare is readied shortly (unless a load takes a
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

Q_SIGNALS:
    // A helper can be asked: takeReady() has one for the load that waits.
    void helperReady();
    // The helper started for the load that waits failed before it was ready.
    void helperFailed(const QString &reason);

private:
    PictureHelper *startHelper();
    void startSpare();
    void setSpare(PictureHelper *helper);
    // A helper that answered, or was never asked, becomes the spare unless it is spent or a ready
    // spare is there already; whether it did.
    bool serveOn(PictureHelper *helper);
    void spareReady();
    void finished(PictureHelper *helper);
    void keepNear(std::chrono::milliseconds duration);
    void endRetired();
    void rest();

    QString m_program;
    Timings m_timings;
    QSize m_size; // what the last load asked for, which the next one likely asks for again
    PictureHelper *m_spare = nullptr;
    // Decoding pictures no longer wanted, each with the round of its supersede().
    QHash<PictureHelper *, quint64> m_finishing;
    quint64 m_supersedeRound = 0;
    QList<QPointer<PictureHelper>> m_retired;
    QTimer m_spareTimer;
    QTimer m_nearTimer; // runs while a change is near
    QTimer m_raceTimer; // runs while a load waits for a finishing helper alone
    int m_started = 0;
    bool m_isLoading = false; // a load has a helper or waits for one
    bool m_isWaiting = false; // a load waits for one
    bool m_isStopped = false;
};
