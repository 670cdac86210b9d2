// SPDX-License-Identifier: MIT
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VELORIN_LEAK_CHECK 1
#endif

namespace {

int pipeFds[2] = { -1, -1 };

// Only async-signal-safe work here: the signal's number, one byte, into the pipe.
void onSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    // Nothing to do when the pipe is full: a byte is already waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

// SIGUSR1 too: a host may end its saver with it (and does, when it resets), and would otherwise
// kill it before the peer hears anything.
constexpr int Signals[] = { SIGTERM, SIGINT, SIGHUP, SIGUSR1 };

}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        ssize_t size;
        while ((size = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            if (m_signal == 0)
                m_signal = buffer[0];
        }
        Q_EMIT received();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Signals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    for (const int signal : Signals)
        ::signal(signal, SIG_DFL);
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::endBy(int signal)
{
    if (signal <= 0)
        return;
#ifdef VELORIN_LEAK_CHECK
    // The leak check of a sanitizer build runs at exit, which a process ended by its signal never
    // reaches: it runs here instead, and a leak ends the process with the checker's status.
    __lsan_do_leak_check();
#endif
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}
