// SPDX-License-Identifier: MIT
#pragma once

// Runs a piece of a test as another user, for what only another user's view shows (a folder
// someone else made first, a file we may not open).

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace RunAs {

constexpr uid_t Nobody = 65534;

// Runs body in a child process that has dropped to uid (and the group of the same number), and
// returns what body returned, or why there is nothing.
inline QString resultAs(uid_t uid, const std::function<QString()> &body)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        QByteArray result = "cannot drop privileges";
        if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0)
            result = body().toUtf8();
        const bool written
            = ::write(pipeFds[1], result.constData(), size_t(result.size())) == result.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray result;
    char buffer[256];
    ssize_t size;
    while ((size = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (size > 0)
            result.append(buffer, size);
        else if (errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    if (pid < 0)
        return QStringLiteral("no child");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return QString::fromUtf8(result);
}

} // namespace RunAs
