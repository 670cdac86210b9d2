// SPDX-License-Identifier: MIT
// bench-link-echo: the floor of bench/linkcost.py. The least a receiver of the player's messages
// can do: bind the device "cdjr" in $VELORIN_DEVICE_DIR, and for every datagram read it, take it
// as UTF-8 text, and answer "playlist_getpointer" on "cdj", as the saver answers a "playing"
// message. No event loop, no window, no parsing.
#include "playermessages.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

sockaddr_un address(const QByteArray &path)
{
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    return addr;
}

}

int main()
{
    const QByteArray dir = qgetenv("VELORIN_DEVICE_DIR");
    if (dir.isEmpty()) {
        std::fputs("bench-link-echo: VELORIN_DEVICE_DIR is not set\n", stderr);
        return 2;
    }
    const sockaddr_un own = address(dir + "/cdjr");
    const sockaddr_un player = address(dir + "/cdj");
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0) {
        std::perror("bench-link-echo");
        return 1;
    }
    static char buffer[65536];
    const QByteArray answer = PlayerMessages::PointerRequest.toUtf8();
    for (;;) {
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size < 0)
            break;
        const QString text = QString::fromUtf8(buffer, size);
        if (text.isNull() && size > 0)
            break;
        ::sendto(fd, answer.constData(), size_t(answer.size()), 0,
                 reinterpret_cast<const sockaddr *>(&player), sizeof player);
    }
    ::unlink(own.sun_path);
    return 0;
}
