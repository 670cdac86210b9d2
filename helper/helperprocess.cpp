// SPDX-License-Identifier: MIT
#include "helperprocess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
// Debian 12's C library declares these functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The helpers started and not yet reaped, for endAll(): a descriptor of each process (pidfd) plus
// one, 0 for a free slot. A pidfd names its process for good, where a process id may name another
// process once the helper has been reaped. A helper that finds no free slot is still ended with
// the program: the kernel kills it when the thread that started it ends.
constexpr int MaxLiveHelpers = 32;
std::atomic<int> liveHelpers[MaxLiveHelpers];
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

int claimSlot(int pidfd)
{
    for (int slot = 0; slot < MaxLiveHelpers; ++slot) {
        int free = 0;
        if (liveHelpers[slot].compare_exchange_strong(free, pidfd + 1))
            return slot;
    }
    return -1;
}

} // namespace

HelperProcess::HelperProcess(QObject *parent)
    : QProcess(parent)
{
    // Qt has reaped it by the time it says so; connected first, so before anyone else hears it.
    connect(this, &QProcess::finished, this, &HelperProcess::releaseSlot);
}

HelperProcess::~HelperProcess()
{
    blockSignals(true);
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(1000);
    }
    releaseSlot();
}

void HelperProcess::launch(const QString &program, const QStringList &arguments,
                           const QList<int> &inherited)
{
    setProgram(program);
    setArguments(arguments);
    // In the child, between fork and exec, only calls that are safe there: the descriptors named
    // stay open across the exec there alone, and the helper dies with us however we end (should
    // we be gone already, at once).
    const pid_t parent = ::getpid();
    setChildProcessModifier([inherited, parent] {
        for (const int fd : inherited)
            ::fcntl(fd, F_SETFD, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    start();
    const auto pid = pid_t(processId());
    if (pid <= 0)
        return;
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0)
        return;
    m_slot = claimSlot(pidfd);
    if (m_slot < 0)
        ::close(pidfd);
}

// Gives the slot up once Qt has reaped the helper; whoever empties a slot closes its pidfd.
void HelperProcess::releaseSlot()
{
    if (m_slot < 0)
        return;
    const int value = liveHelpers[m_slot].exchange(0);
    if (value > 0)
        ::close(value - 1);
    m_slot = -1;
}

void HelperProcess::endAll() noexcept
{
    const int savedErrno = errno;
    for (std::atomic<int> &slot : liveHelpers) {
        const int value = slot.exchange(0);
        if (value <= 0)
            continue;
        const int pidfd = value - 1;
        ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        siginfo_t info;
        while (::waitid(P_PIDFD, id_t(pidfd), &info, WEXITED) < 0 && errno == EINTR) { }
        ::close(pidfd);
    }
    errno = savedErrno;
}
