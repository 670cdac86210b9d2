// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP server on 127.0.0.1 for cover fetches, with one path per way a fetch can go:
//   /cover       the body given to the constructor
//   /huge        a body larger than any cover limit a test sets (1 MiB)
//   /slow        headers, then nothing more
//   /missing     404
//   /loop        a redirect to itself
// It counts the requests it got.
class CoverServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit CoverServer(const QByteArray &cover)
        : m_cover(cover)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path));
    }

    int requests = 0;

private:
    void serve(QTcpSocket *socket)
    {
        m_requests[socket] += socket->readAll();
        const QByteArray request = m_requests.value(socket);
        if (!request.contains("\r\n\r\n"))
            return;
        m_requests.remove(socket);
        ++requests;
        const QByteArray path = request.split(' ').value(1);
        if (path == "/cover") {
            reply(socket, "200 OK", m_cover);
        } else if (path == "/huge") {
            reply(socket, "200 OK", QByteArray(1024 * 1024, 'x'));
        } else if (path == "/slow") {
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n");
        } else if (path == "/loop") {
            socket->write("HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        } else {
            reply(socket, "404 Not Found", "no such cover");
        }
    }

    static void reply(QTcpSocket *socket, const char *status, const QByteArray &body)
    {
        socket->write(QByteArray("HTTP/1.0 ") + status + "\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QByteArray m_cover;
    QHash<QTcpSocket *, QByteArray> m_requests;
};
