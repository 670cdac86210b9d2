// SPDX-License-Identifier: MIT
#pragma once

#include "mpdreplies.h"

#include <QObject>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class CoverFolder;

// What the client read from the server in one go: the status, the current song with its cover,
// and the song that plays next ("nextsong", which already follows random, single, repeat and
// consume).
struct MpdSnapshot
{
    MpdReplies::Status status;
    MpdReplies::Song current; // empty: none
    MpdReplies::Song next; // empty: none
    QString coverPath; // empty: no cover, or none read
    qint64 readAt = 0; // when the status was read (QDeadlineTimer::current(), milliseconds)
};

// One MPD server, followed on a worker thread through libmpdclient's blocking calls, so that the
// owner's event loop never waits on the network. The worker waits in "idle" for the server's
// events (no polls), and reads a fresh MpdSnapshot after each; commands go to the server between
// two waits.
//
// - A connection takes at most Options::connectMilliseconds, every answer at most
//   Options::answerMilliseconds. While waiting in "idle" the worker asks for an answer every
//   Options::pingMilliseconds ("noidle", which a live server answers at once). A failure of
//   either, a closed connection and an answer that breaks the bounds of MpdConnection count as
//   lost: lost() follows, and the worker connects again after Options::firstRetryMilliseconds,
//   doubling up to Options::lastRetryMilliseconds while it fails.
// - A wrong password, or a server that lets no one read without one, ends the worker:
//   passwordRefused() follows. Only the user can mend that.
// - A command the server refuses is said once (a warning line) and the worker goes on.
//
// stop() (and the destructor) wait for the worker, at most the connection limit while it is
// connecting; otherwise at once.
class MpdClient : public QObject
{
    Q_OBJECT
public:
    enum class Command { Play, Stop, Previous, Next, Pause, Resume };

    struct Options
    {
        QByteArray host; // empty: MPD_HOST, else MPD's default
        unsigned port = 0; // 0: MPD_PORT, else MPD's default
        // Where covers go, open, used by the worker only; none: no covers are read.
        CoverFolder *covers = nullptr;
        qint64 maxCoverBytes = 0;
        int connectMilliseconds = 5000;
        int answerMilliseconds = 3000;
        int pingMilliseconds = 10000;
        int firstRetryMilliseconds = 1000;
        // Below the 5 seconds the item may take to come back once the server is back.
        int lastRetryMilliseconds = 4000;
    };

    explicit MpdClient(const Options &options, QObject *parent = nullptr);
    ~MpdClient() override;

    // The server as the user named it, without any password: "host:port", a socket's path or
    // "@name".
    const QString &serverName() const { return m_serverName; }
    bool isConnected() const { return m_isConnected; }

    // Where covers go (an open folder) and their largest size, in place of Options' own; null:
    // no covers are read. Before start() only.
    void setCovers(CoverFolder *covers, qint64 maxBytes);

    void start();
    void stop();
    // Queued for the worker, which sends it at its next chance. At most a few wait at once.
    void send(Command command);

    // serverName() for host and port as Options takes them.
    static QString describe(const QByteArray &host, unsigned port);

Q_SIGNALS:
    void snapshotRead(const MpdSnapshot &snapshot);
    // The server could not be reached, or the connection was lost, and why.
    void lost(const QString &reason);
    void passwordRefused(const QString &reason);

private:
    class Worker;
    friend class Worker;
    void post(const MpdSnapshot &snapshot);
    void postLost(const QString &reason);
    void postRefused(const QString &reason);

    Options m_options;
    QString m_serverName;
    bool m_isConnected = false;
    bool m_hasSaidLost = false;
    std::unique_ptr<Worker> m_worker;
    std::thread m_thread;
};
