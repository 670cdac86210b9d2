// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <future>
#include <memory>

class HelperProcess;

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
    HelperProcess *m_process = nullptr;
    State m_state = State::Starting;
    std::array<Buffer, BufferCount> m_buffers;
    int m_buffer = -1; // the one the request in flight names
    // Made ahead of need, on another thread, for m_mappingBuffer: a first read of a fresh mapping
    // costs milliseconds for a large picture where paging is virtualised.
    std::future<PixelsMapping> m_mapping;
    int m_mappingBuffer = -1;
    QSize m_asked;
    QByteArray m_header; // the answer, while it arrives
    int m_answered = 0;
    bool m_isAsking = false; // inside ask()
};
