// SPDX-License-Identifier: MIT
#include "mpdconnection.h"

#include <mpd/client.h>

#include <QDeadlineTimer>

#include <algorithm>

namespace {

qint64 now()
{
    // This is the same monotonic clock in milliseconds that MpdSnapshot::readAt uses.
    return QDeadlineTimer::current().deadline();
}

}

std::unique_ptr<MpdConnection> MpdConnection::open(const QByteArray &host, unsigned port,
                                                   int connectMilliseconds, int answerMilliseconds,
                                                   Failure *failure, QString *error)
{
    // An empty host becomes null, so libmpdclient falls back to MPD_HOST and its defaults.
    // connectMilliseconds is the time allowed for connecting.
    mpd_connection *connection = mpd_connection_new(host.isEmpty() ? nullptr : host.constData(),
                                                    port, unsigned(connectMilliseconds));
    // libmpdclient returns a connection object even when connecting fails, with the error stored
    // inside it, so a null here means only that it could not be allocated.
    if (!connection) {
        *failure = Failure::Unreachable;
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    const mpd_error code = mpd_connection_get_error(connection);
    if (code != MPD_ERROR_SUCCESS) {
        // libmpdclient sends the password as it connects; the server's answer is its own text
        // ("incorrect password"), never the password.
        const bool isPassword = code == MPD_ERROR_SERVER
            && mpd_connection_get_server_error(connection) == MPD_SERVER_ERROR_PASSWORD;
        *failure = isPassword ? Failure::Password : Failure::Unreachable;
        *error = QString::fromUtf8(mpd_connection_get_error_message(connection));
        // On failure the caller gets null, while failure and error say why.
        mpd_connection_free(connection);
        return nullptr;
    }
    return std::unique_ptr<MpdConnection>(new MpdConnection(connection, answerMilliseconds));
}

MpdConnection::MpdConnection(mpd_connection *connection, int answerMilliseconds)
    : m_connection(connection)
    , m_answerMilliseconds(answerMilliseconds)
{ }

MpdConnection::~MpdConnection()
{
    mpd_connection_free(m_connection);
}

int MpdConnection::fd() const
{
    return mpd_connection_get_fd(m_connection);
}

void MpdConnection::allowUntil(qint64 deadline)
{
    // libmpdclient waits at most its timeout for each read; what is left of the whole answer's
    // time is the timeout of the next one.
    const qint64 left = std::clamp<qint64>(deadline - now(), 1, m_answerMilliseconds);
    // Example: with an answer limit of 3000 ms and a deadline 2500 ms away, the timeout becomes
    // 2500. A deadline already past gives 1 ms, never 0, so the next read fails almost at once.
    mpd_connection_set_timeout(m_connection, unsigned(left));
}

MpdConnection::Answer MpdConnection::run(const char *command, const char *first, const char *second,
                                         const PairHandler &each, QByteArray *binary,
                                         qsizetype maxBinary)
{
    // Each command gets a new deadline for its whole answer, and readAnswer checks that deadline
    // before each pair.
    m_deadline = now() + m_answerMilliseconds;
    allowUntil(m_deadline);
    // The argument list ends at the first null.
    if (!mpd_send_command(m_connection, command, first, second, nullptr))
        return failed();
    return readAnswer(each, binary, maxBinary);
}

MpdConnection::Answer MpdConnection::runList(std::initializer_list<const char *> commands,
                                             const PairHandler &each)
{
    // All the commands in the list share one deadline, because their answers arrive as one.
    m_deadline = now() + m_answerMilliseconds;
    allowUntil(m_deadline);
    // Without a "list_OK" after each, the answers come as one, ended by one "OK".
    if (!mpd_command_list_begin(m_connection, false))
        return failed();
    for (const char *command : commands) {
        if (!mpd_send_command(m_connection, command, nullptr))
            return failed();
    }
    if (!mpd_command_list_end(m_connection))
        return failed();
    return readAnswer(each, nullptr, 0);
}

MpdConnection::Answer MpdConnection::readAnswer(const PairHandler &each, QByteArray *binary,
                                                qsizetype maxBinary)
{
    // Both the deadline and the line count end a server answer that never finishes, and both
    // report it as lost.
    for (int count = 0;; ++count) {
        if (now() >= m_deadline)
            return lost(QStringLiteral("no whole answer within %1 ms").arg(m_answerMilliseconds));
        if (count > MaxPairs)
            return lost(QStringLiteral("an answer of more than %1 lines").arg(MaxPairs));
        allowUntil(m_deadline);
        mpd_pair *pair = mpd_recv_pair(m_connection);
        // A null pair with no error means the closing "OK" was read; any other null pair is a
        // failure.
        if (!pair)
            return mpd_connection_get_error(m_connection) == MPD_ERROR_SUCCESS ? Answer::Done
                                                                               : failed();
        if (qstrcmp(pair->name, "binary") == 0) {
            bool isNumber = false;
            const qsizetype length = QByteArray(pair->value).toLongLong(&isNumber);
            mpd_return_pair(m_connection, pair);
            // The raw bytes that follow are left unread here, so an unexpected or oversized chunk
            // counts as lost rather than refused.
            if (!binary || !isNumber || length < 0 || length > maxBinary)
                return lost(QStringLiteral("a binary chunk of an unexpected size"));
            // A second chunk in the same answer replaces the first one.
            binary->resize(length);
            if (!mpd_recv_binary(m_connection, binary->data(), size_t(length)))
                return failed();
            continue;
        }
        // Without a handler, the pairs are read and then discarded.
        if (each)
            each(pair->name, pair->value);
        mpd_return_pair(m_connection, pair);
    }
}

bool MpdConnection::startIdle(unsigned mask)
{
    allowUntil(now() + m_answerMilliseconds);
    // This only sends "idle"; readIdle reads the answer later, after poll or stopIdle.
    return mpd_send_idle_mask(m_connection, mpd_idle(mask));
}

bool MpdConnection::stopIdle()
{
    allowUntil(now() + m_answerMilliseconds);
    return mpd_send_noidle(m_connection);
}

MpdConnection::Answer MpdConnection::readIdle(unsigned *events)
{
    *events = 0;
    // The deadline starts here, not at startIdle, so a long quiet wait in idle never counts
    // against the answer limit.
    m_deadline = now() + m_answerMilliseconds;
    return readAnswer(
        [events](const char *name, const char *value) {
            if (qstrcmp(name, "changed") == 0)
                *events |= unsigned(mpd_idle_name_parse(value));
        },
        nullptr, 0);
}

MpdConnection::Answer MpdConnection::failed()
{
    const mpd_error code = mpd_connection_get_error(m_connection);
    if (code == MPD_ERROR_SUCCESS)
        return lost(QStringLiteral("the connection broke"));
    m_error = QString::fromUtf8(mpd_connection_get_error_message(m_connection));
    // A server error that libmpdclient can clear leaves the connection usable, so it is reported
    // as Refused; any other error, or one that cannot be cleared, is Lost.
    if (code == MPD_ERROR_SERVER) {
        m_serverError = int(mpd_connection_get_server_error(m_connection));
        if (mpd_connection_clear_error(m_connection))
            return Answer::Refused;
    }
    return Answer::Lost;
}

MpdConnection::Answer MpdConnection::lost(const QString &why)
{
    // Only the error text is set; libmpdclient's own error state stays as it is.
    m_error = why;
    return Answer::Lost;
}
