// SPDX-License-Identifier: MIT
// bench-cover-floor X Y WIDTH HEIGHT: the fair floor of bench/cover.py and bench/burst.py. The
// least a program does to show the cover a "playing" message names: it binds the device "cdjr" in
// $VELORIN_DEVICE_DIR as the saver does, and for each wake-up of its event loop reads every
// datagram waiting there, takes the newest one's picture path, decodes the file in its own
// process as the saver's helper decodes it (the JPEG reader at a reduced scale, then a smooth
// scaling to the size that fits, in the format the screen takes as it is) and paints it, in a
// full-screen black Qt window, at the place given on its command line: the rectangle the saver
// shows the same picture in. No parsing beyond the path, no answer to the player, no limits, no
// other process.
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The path in a "playing" message: its fifth quoted field. The benchmarks send no field that
// holds a quote, so cut at every quote the message is field, separator, field, ... and the fifth
// field is the ninth piece.
QString picturePath(const QByteArray &message)
{
    if (!message.startsWith("playing[\"") || !message.endsWith("\"]"))
        return {};
    const QList<QByteArray> pieces = message.mid(9, message.size() - 11).split('"');
    return pieces.size() > 8 ? QString::fromUtf8(pieces.at(8)) : QString();
}

class Window : public QWidget
{
public:
    Window(int fd, const QRect &box)
        : m_fd(fd)
        , m_box(box)
        , m_notifier(fd, QSocketNotifier::Read)
    {
        setWindowTitle(QStringLiteral("Cover floor"));
        connect(&m_notifier, &QSocketNotifier::activated, this, &Window::receive);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
        if (m_picture.isNull())
            return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QRect place(QPoint(), m_picture.size());
        place.moveCenter(m_box.center());
        painter.drawImage(place, m_picture);
    }

private:
    void receive()
    {
        static char buffer[65536];
        QString path;
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size < 0)
                break;
            const QString named = picturePath(QByteArray::fromRawData(buffer, size));
            if (!named.isEmpty())
                path = named;
        }
        if (path.isEmpty())
            return;
        QImageReader reader(path);
        const QSize source = reader.size();
        if (source.isEmpty())
            return;
        const QSize fitted
            = source.scaled(m_box.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(fitted);
        QImage image = reader.read();
        if (image.isNull())
            return;
        if (image.size() != fitted)
            image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage::Format format
            = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        m_picture = std::move(image).convertToFormat(format);
        update(m_box);
    }

    int m_fd;
    QRect m_box;
    QSocketNotifier m_notifier;
    QImage m_picture;
};

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QByteArray dir = qgetenv("VELORIN_DEVICE_DIR");
    if (arguments.size() != 5 || dir.isEmpty()) {
        std::fputs("usage: VELORIN_DEVICE_DIR=... bench-cover-floor X Y WIDTH HEIGHT\n", stderr);
        return 2;
    }
    const QRect box(arguments.at(1).toInt(), arguments.at(2).toInt(), arguments.at(3).toInt(),
                    arguments.at(4).toInt());

    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const QByteArray path = dir + "/cdjr";
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::perror("bench-cover-floor");
        return 1;
    }

    Window window(fd, box);
    window.setGeometry(window.screen()->geometry());
    window.showFullScreen();
    const int status = app.exec();
    ::unlink(address.sun_path);
    return status;
}
