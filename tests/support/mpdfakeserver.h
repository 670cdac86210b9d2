// SPDX-License-Identifier: MIT
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

// A server that speaks MPD's protocol as far as velorin-mpd asks it, for what a real mpd won't
// do: answers that never end, lines without an end, pictures that claim 4 GiB, a connection
// dropped mid-picture, radio titles that change. Each command's answer is a reply of the test's
// (replies, by the command's first word); "idle" waits until the test sends an event
// (announce()) or the client sends "noidle". In a command list every answer but the last loses
// its "OK", so that the list is answered as one.
class MpdFakeServer : public QObject
{
    Q_OBJECT
public:
    // What to send for a command line, written to out: the client's socket (answers that go on
    // by themselves, a timer writing forever, or end the connection), or a buffer for an answer
    // inside a command list.
    using Reply = std::function<void(QIODevice *out, const QByteArray &line)>;

    static Reply answer(const QByteArray &text)
    {
        return [text](QIODevice *out, const QByteArray &) { out->write(text); };
    }

    MpdFakeServer()
    {
        replies.insert("binarylimit", answer("OK\n"));
        replies.insert("status", answer("state: play\nsong: 0\nnextsong: 1\nelapsed: 2.5\nOK\n"));
        replies.insert("currentsong",
                       answer("file: A/one.flac\nTitle: One\nArtist: Ann\nTime: 200\n"
                              "duration: 200.0\nPos: 0\nOK\n"));
        replies.insert("playlistinfo", answer("file: A/two.flac\nTitle: Two\nPos: 1\nOK\n"));
        replies.insert("readpicture", answer("OK\n"));
        replies.insert("albumart", answer("ACK [50@0] {albumart} No file exists\n"));
        connect(&m_server, &QTcpServer::newConnection, this, &MpdFakeServer::accept);
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    // Connections made so far, and the times each command came.
    int connections = 0;
    QHash<QByteArray, int> asked;
    QHash<QByteArray, Reply> replies;

    // Ends the clients' waits in "idle" with this event ("player").
    void announce(const QByteArray &event)
    {
        for (QTcpSocket *socket : std::as_const(m_idling))
            socket->write("changed: " + event + "\nOK\n");
        m_idling.clear();
    }
    bool isIdling() const { return !m_idling.isEmpty(); }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++connections;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this,
                    [this, socket] { m_idling.removeAll(socket); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            socket->write("OK MPD 0.23.5\n");
        }
    }

    void read(QTcpSocket *socket)
    {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine().trimmed();
            const QByteArray command = line.split(' ').constFirst();
            if (command.startsWith("command_list_begin")) {
                m_list = QByteArrayList();
                continue;
            }
            if (m_list && command != "command_list_end") {
                m_list->append(line);
                continue;
            }
            if (m_list) {
                const QByteArrayList list = *m_list;
                m_list.reset();
                for (qsizetype i = 0; i + 1 < list.size(); ++i) {
                    QByteArray text;
                    QBuffer buffer(&text);
                    buffer.open(QIODevice::WriteOnly);
                    answer(&buffer, list.at(i));
                    if (text.endsWith("OK\n"))
                        text.chop(3);
                    socket->write(text);
                }
                if (!list.isEmpty())
                    answer(socket, list.constLast());
                continue;
            }
            answer(socket, line);
        }
    }

    void answer(QIODevice *out, const QByteArray &line)
    {
        QTcpSocket *socket = qobject_cast<QTcpSocket *>(out);
        const QByteArray command = line.split(' ').constFirst();
        ++asked[command];
        if (command == "idle" && socket) {
            m_idling.append(socket);
        } else if (command == "noidle") {
            if (m_idling.removeAll(socket) > 0)
                out->write("OK\n");
        } else if (const Reply reply = replies.value(command)) {
            reply(out, line);
        } else {
            out->write("OK\n");
        }
    }

    std::optional<QByteArrayList> m_list; // the commands of a list being sent
    QList<QTcpSocket *> m_idling; // before the server, whose sockets leave it as they go
    QTcpServer m_server;
};
