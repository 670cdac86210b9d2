// SPDX-License-Identifier: MIT
#include "helperlimits.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/time.h>

#if defined(__SANITIZE_ADDRESS__)
// Defined under AddressSanitizer, by GCC's predefined macro or Clang's feature test, so that
// apply() leaves the address space unlimited.
#define VELORIN_HELPER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORIN_HELPER_ASAN 1
#endif
#endif

namespace HelperLimits {

namespace {

// Sets a limit, never raising it beyond what the environment has set.
void setLimit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit current;
    // A non-root process may not raise its hard limit, so both values are clamped to it; where
    // getrlimit fails, the values asked for stand.
    if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
        hard = std::min(hard, current.rlim_max);
        soft = std::min(soft, current.rlim_max);
    }
    // The soft limit never exceeds the hard one.
    const rlimit limit { std::min(soft, hard), hard };
    ::setrlimit(resource, &limit);
}

}

void apply(const Limits &limits)
{
    // For example, 3 seconds per file and 10 files give a soft limit of 4 seconds and a hard cap
    // of 11 × 4 = 44 seconds.
    const auto first = rlim_t(limits.cpuSecondsPerFile + 1);
    setLimit(RLIMIT_CPU, first,
             limits.filesPerRun > 0 ? rlim_t(limits.filesPerRun + 1) * first : first);
    setLimit(RLIMIT_CORE, 0, 0); // a crash on a hostile file leaves nothing on disk
    setLimit(RLIMIT_STACK, rlim_t(limits.stackBytes), rlim_t(limits.stackBytes));
#ifndef VELORIN_HELPER_ASAN
    if (limits.addressSpaceBytes > 0)
        setLimit(RLIMIT_AS, rlim_t(limits.addressSpaceBytes), rlim_t(limits.addressSpaceBytes));
#endif
}

void armCpu(int cpuSecondsPerFile)
{
    rusage usage;
    rlimit limit;
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || ::getrlimit(RLIMIT_CPU, &limit) != 0)
        return;
    const timeval &user = usage.ru_utime;
    const timeval &system = usage.ru_stime;
    const qint64 micros
        = (qint64(user.tv_sec) + system.tv_sec) * 1000000 + user.tv_usec + system.tv_usec;
    // For example, 2.3 seconds used rounds up to 3, so a 3-second share moves the soft limit to 6.
    const auto used = rlim_t((micros + 999999) / 1000000);
    limit.rlim_cur = std::min(used + rlim_t(cpuSecondsPerFile), limit.rlim_max);
    ::setrlimit(RLIMIT_CPU, &limit);
}

} // namespace HelperLimits
