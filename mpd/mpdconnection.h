// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

struct mpd_connection;

// One connection to an MPD server through libmpdclient's blocking calls, for one worker thread.
// Every answer is bounded, whatever the server does:
// - in time: all of it within answerMilliseconds of asking (a server that trickles an endless
//   answer, or stops in the middle of a line, is cut off just as one that never answers);
// - in size: at most MaxPairs lines, each within libmpdclient's own line buffer, and binary
//   chunks only as large as the caller's limit.
// An answer that breaks these bounds, a timeout and a closed socket all count as Lost: the
// connection is of no further use. A refusal (the server's "ACK") is Refused, and the connection
// goes on.
class MpdConnection
{
public:
    enum class Answer { Done, Refused, Lost };

    // How opening failed: the server could not be reached (worth trying again), or it refused
    // the password or, without one, to be read at all (only the user can mend that).
    enum class Failure { Unreachable, Password };

    static constexpr int MaxPairs = 1000;

    // Connects to host (empty: MPD_HOST, else MPD's default) and port (0: MPD_PORT, else MPD's
    // default) within connectMilliseconds, and logs in with the password that host carries
    // ("password@host") or MPD_HOST does. Null on failure, with why in *failure and *error.
    static std::unique_ptr<MpdConnection> open(const QByteArray &host, unsigned port,
                                               int connectMilliseconds, int answerMilliseconds,
                                               Failure *failure, QString *error);
    ~MpdConnection();
    MpdConnection(const MpdConnection &) = delete;
    MpdConnection &operator=(const MpdConnection &) = delete;

    int fd() const;
    int answerMilliseconds() const { return m_answerMilliseconds; }

    using PairHandler = std::function<void(const char *name, const char *value)>;

    // Sends command with up to two arguments and reads its whole answer, every pair to each. A
    // binary chunk ("binary: N" and N bytes) goes to *binary when given and N is at most
    // maxBinary; any other binary chunk makes the answer Lost.
    Answer run(const char *command, const char *first, const char *second, const PairHandler &each,
               QByteArray *binary = nullptr, qsizetype maxBinary = 0);

    // Sends commands (no arguments, no binary answers) as one command list, in one round trip,
    // and reads their answers as one: every pair to each, in order.
    Answer runList(std::initializer_list<const char *> commands, const PairHandler &each);

    // Starts waiting for the server's events (those in mask); the answer comes when one happens,
    // or after stopIdle().
    bool startIdle(unsigned mask);
    bool stopIdle();
    // Reads the answer to startIdle(): the events that happened, or 0 when none did.
    Answer readIdle(unsigned *events);

    // The reason of the last answer that was not Done: the server's own text for Refused.
    const QString &error() const { return m_error; }
    // The server's error code (enum mpd_server_error) of the last Refused answer.
    int serverError() const { return m_serverError; }

private:
    explicit MpdConnection(mpd_connection *connection, int answerMilliseconds);
    Answer readAnswer(const PairHandler &each, QByteArray *binary, qsizetype maxBinary);
    Answer failed();
    Answer lost(const QString &why);
    void allowUntil(qint64 deadline);

    mpd_connection *m_connection;
    int m_answerMilliseconds;
    qint64 m_deadline = 0;
    QString m_error;
    int m_serverError = 0;
};
