// SPDX-License-Identifier: MIT
#include "processlauncher.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

// Often enough that a program which fails at once is noticed well within the wait for it.
constexpr int PollInterval = 50;

}

DetachedProcessLauncher::DetachedProcessLauncher(QObject *parent)
    : ProcessLauncher(parent)
{
    m_poll.setInterval(PollInterval);
    connect(&m_poll, &QTimer::timeout, this, &DetachedProcessLauncher::poll);
}

bool DetachedProcessLauncher::startDetached(const QString &program, const QStringList &arguments)
{
    release();
    m_errorString.clear();

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> encoded { path };
    for (const QString &argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    // Signals we ignore (SIGPIPE) would stay ignored across the exec otherwise.
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    // glibc reports a failed exec here, from the child, before returning.
    const int error
        = posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    m_pid = pid;
    m_poll.start();
    return true;
}

void DetachedProcessLauncher::release()
{
    // A program released is no longer waited for; if this process lives on after it ends, it
    // stays a zombie until this process ends too, which is soon: a release means the saver is
    // leaving.
    m_poll.stop();
    m_pid = 0;
}

void DetachedProcessLauncher::poll()
{
    if (m_pid == 0)
        return;
    int status = 0;
    pid_t result = 0;
    do
        result = waitpid(m_pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0)
        return;
    m_poll.stop();
    m_pid = 0;
    if (result < 0) {
        // Collected by someone else (a handler that reaps every child): its status is lost, so
        // it counts as a failure rather than a hand-over nobody can vouch for.
        Q_EMIT exited(-1, 0);
        return;
    }
    if (WIFSIGNALED(status))
        Q_EMIT exited(0, WTERMSIG(status));
    else
        Q_EMIT exited(WEXITSTATUS(status), 0);
}
