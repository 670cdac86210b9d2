// SPDX-License-Identifier: MIT
#include "mpdclient.h"

#include "mpdconnection.h"
#include "mpdcovers.h"
#include "mpdlog.h"

#include <mpd/client.h>

#include <QDeadlineTimer>
#include <QSet>

#include <algorithm>

#include <csignal>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using Answer = MpdConnection::Answer;

namespace {

// The events after which the snapshot is read again: playback, the queue (the next song), the
// options (random, repeat, single, consume change the next song) and the database (tags).
constexpr unsigned Events = MPD_IDLE_PLAYER | MPD_IDLE_QUEUE | MPD_IDLE_OPTIONS | MPD_IDLE_DATABASE;
// Keys pressed faster than the server answers: the rest wait for nothing.
constexpr size_t MaxWaitingCommands = 8;

struct CommandText
{
    const char *command;
    const char *argument;
};

CommandText textOf(MpdClient::Command command)
{
    switch (command) {
    case MpdClient::Command::Play:
        return { "play", nullptr };
    case MpdClient::Command::Stop:
        return { "stop", nullptr };
    case MpdClient::Command::Previous:
        return { "previous", nullptr };
    case MpdClient::Command::Next:
        return { "next", nullptr };
    case MpdClient::Command::Pause:
        return { "pause", "1" };
    case MpdClient::Command::Resume:
        break;
    }
    return { "pause", "0" };
}

}

// Everything the worker thread touches; the owner reaches it only through the locked members.
class MpdClient::Worker
{
public:
    explicit Worker(MpdClient *client)
        : m_client(client)
        , m_options(client->m_options)
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (m_options.covers)
            m_covers = std::make_unique<MpdCovers>(m_options.covers, m_options.maxCoverBytes);
    }
    ~Worker()
    {
        if (m_wake >= 0)
            ::close(m_wake);
    }

    void run();

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isStopping = true;
        // A blocking read in libmpdclient ends at once on a socket shut down under it.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        wake();
    }

    void send(Command command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_commands.size() < MaxWaitingCommands)
            m_commands.push_back(command);
        wake();
    }

private:
    enum class Ending { Stopping, Lost, Refused };

    bool isStopping()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_isStopping;
    }
    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    void drainWake()
    {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
    }
    // Waits milliseconds, or until stopped; false when stopped.
    bool pause(int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        while (!isStopping()) {
            pollfd wakeup = { m_wake, POLLIN, 0 };
            const int left = int(deadline.remainingTime());
            if (left <= 0)
                return true;
            if (::poll(&wakeup, 1, left) > 0)
                drainWake();
        }
        return false;
    }
    void setConnection(MpdConnection *connection)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = connection ? connection->fd() : -1;
        if (connection && m_isStopping)
            ::shutdown(m_fd, SHUT_RDWR);
    }

    Ending serve(MpdConnection &connection);
    Answer refresh(MpdConnection &connection);
    Answer runCommands(MpdConnection &connection);
    Ending end(MpdConnection &connection)
    {
        if (isStopping())
            return Ending::Stopping;
        m_client->postLost(connection.error());
        return Ending::Lost;
    }

    MpdClient *m_client;
    const Options m_options;
    const int m_wake;
    std::unique_ptr<MpdCovers> m_covers;
    QSet<QByteArray> m_refusedCommands;

    std::mutex m_mutex;
    bool m_isStopping = false;
    int m_fd = -1;
    std::deque<Command> m_commands;
};

void MpdClient::Worker::run()
{
    // A write to a connection the server closed fails with EPIPE here, instead of ending the
    // whole program: libmpdclient doesn't ask for that itself.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int retry = m_options.firstRetryMilliseconds;
    while (!isStopping()) {
        auto failure = MpdConnection::Failure::Unreachable;
        QString error;
        std::unique_ptr<MpdConnection> connection
            = MpdConnection::open(m_options.host, m_options.port, m_options.connectMilliseconds,
                                  m_options.answerMilliseconds, &failure, &error);
        if (connection) {
            setConnection(connection.get());
            const Ending ending = serve(*connection);
            setConnection(nullptr);
            if (ending != Ending::Lost)
                return;
            retry = m_options.firstRetryMilliseconds;
        } else if (failure == MpdConnection::Failure::Password) {
            m_client->postRefused(error);
            return;
        } else {
            m_client->postLost(error);
        }
        if (!pause(retry))
            return;
        retry = std::min(retry * 2, m_options.lastRetryMilliseconds);
    }
}

MpdClient::Worker::Ending MpdClient::Worker::serve(MpdConnection &connection)
{
    // Larger chunks than the server's default, so that a cover takes a round trip or two. An
    // older server refuses; its own chunks then do.
    if (m_covers
        && connection.run("binarylimit", QByteArray::number(MpdCovers::ChunkBytes).constData(),
                          nullptr, nullptr)
            == Answer::Lost)
        return end(connection);
    const Answer first = refresh(connection);
    if (first == Answer::Refused) {
        m_client->postRefused(connection.error());
        return Ending::Refused;
    }
    if (first == Answer::Lost)
        return end(connection);
    while (true) {
        if (!connection.startIdle(Events))
            return end(connection);
        pollfd fds[2] = { { connection.fd(), POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        if (::poll(fds, 2, m_options.pingMilliseconds) < 0 && errno != EINTR)
            return end(connection);
        if (isStopping())
            return Ending::Stopping;
        const bool isWoken = fds[1].revents != 0;
        if (isWoken)
            drainWake();
        // Woken for a command, or quiet for a whole ping interval: "noidle" ends the wait, and
        // its answer within the answer limit shows that the server is alive.
        if (fds[0].revents == 0 && !connection.stopIdle())
            return end(connection);
        unsigned events = 0;
        if (connection.readIdle(&events) != Answer::Done)
            return end(connection);
        if (isWoken && runCommands(connection) == Answer::Lost)
            return end(connection);
        if ((events & Events) != 0 && refresh(connection) != Answer::Done)
            return end(connection);
    }
}

MpdConnection::Answer MpdClient::Worker::refresh(MpdConnection &connection)
{
    MpdSnapshot snapshot;
    // Both in one round trip: the status's pairs, then the song's from its "file" on (a name the
    // status never has).
    bool isSong = false;
    const Answer answer
        = connection.runList({ "status", "currentsong" }, [&](const char *name, const char *value) {
              isSong = isSong || qstrcmp(name, "file") == 0;
              if (isSong)
                  MpdReplies::feed(&snapshot.current, name, value);
              else
                  MpdReplies::feed(&snapshot.status, name, value);
          });
    snapshot.readAt = QDeadlineTimer::current().deadline();
    if (answer != Answer::Done)
        return answer;
    if (snapshot.status.nextSong >= 0) {
        const QByteArray place = QByteArray::number(snapshot.status.nextSong);
        // One song, whatever the queue's length. A refusal leaves the next line empty.
        if (connection.run("playlistinfo", place.constData(), nullptr,
                           [&snapshot](const char *name, const char *value) {
                               MpdReplies::feed(&snapshot.next, name, value);
                           })
            == Answer::Lost)
            return Answer::Lost;
    }
    if (m_covers
        && m_covers->coverOf(connection, snapshot.current, &snapshot.coverPath) == Answer::Lost)
        return Answer::Lost;
    m_client->post(snapshot);
    return Answer::Done;
}

MpdConnection::Answer MpdClient::Worker::runCommands(MpdConnection &connection)
{
    std::deque<Command> commands;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        commands.swap(m_commands);
    }
    for (const Command command : commands) {
        const CommandText text = textOf(command);
        const Answer answer = connection.run(text.command, text.argument, nullptr, nullptr);
        if (answer == Answer::Lost)
            return answer;
        if (answer == Answer::Refused && !m_refusedCommands.contains(text.command)) {
            m_refusedCommands.insert(text.command);
            qCWarning(lcMpd, "the server refuses %s: %s", text.command,
                      qPrintable(connection.error()));
        }
    }
    return Answer::Done;
}

MpdClient::MpdClient(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_serverName(describe(options.host, options.port))
{ }

MpdClient::~MpdClient()
{
    stop();
}

void MpdClient::setCovers(CoverFolder *covers, qint64 maxBytes)
{
    m_options.covers = covers;
    m_options.maxCoverBytes = maxBytes;
}

void MpdClient::start()
{
    if (m_worker)
        return;
    m_worker = std::make_unique<Worker>(this);
    m_thread = std::thread([worker = m_worker.get()] { worker->run(); });
}

void MpdClient::stop()
{
    if (!m_worker)
        return;
    m_worker->stop();
    m_thread.join();
    m_worker.reset();
}

void MpdClient::send(Command command)
{
    if (m_worker)
        m_worker->send(command);
}

QString MpdClient::describe(const QByteArray &host, unsigned port)
{
    mpd_settings *settings
        = mpd_settings_new(host.isEmpty() ? nullptr : host.constData(), port, 0, nullptr, nullptr);
    if (!settings)
        return QStringLiteral("the MPD server");
    const char *name = mpd_settings_get_host(settings);
    QString text = QString::fromUtf8(name ? name : "localhost");
    if (!text.startsWith(QLatin1Char('/')) && !text.startsWith(QLatin1Char('@')))
        text += QStringLiteral(":%1").arg(mpd_settings_get_port(settings));
    mpd_settings_free(settings);
    return text;
}

// Called on the worker thread; the signals go out on the owner's. Whatever is still on its way
// when the client goes is dropped with it.
void MpdClient::post(const MpdSnapshot &snapshot)
{
    QMetaObject::invokeMethod(
        this,
        [this, snapshot] {
            if (m_hasSaidLost)
                qCInfo(lcMpd, "%s answers again", qPrintable(m_serverName));
            m_hasSaidLost = false;
            m_isConnected = true;
            Q_EMIT snapshotRead(snapshot);
        },
        Qt::QueuedConnection);
}

void MpdClient::postLost(const QString &reason)
{
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (!m_hasSaidLost)
                qCWarning(lcMpd, "%s: %s; trying again", qPrintable(m_serverName),
                          qPrintable(reason));
            m_hasSaidLost = true;
            m_isConnected = false;
            Q_EMIT lost(reason);
        },
        Qt::QueuedConnection);
}

void MpdClient::postRefused(const QString &reason)
{
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            m_isConnected = false;
            Q_EMIT passwordRefused(reason);
        },
        Qt::QueuedConnection);
}
