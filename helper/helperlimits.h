// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// The limits a helper program sets on itself before it reads anything another program named, so
// that a runaway parser or decoder takes the helper, never the machine: CPU time (re-armed for each
// file of a run, under a cap for the whole run), address space, stack, and no core file. A limit
// is never raised beyond what the environment set.
namespace HelperLimits {

struct Limits
{
    int cpuSecondsPerFile = 3;
    // The files a run serves, each under armCpu(); 0: the process serves one file and exits.
    int filesPerRun = 0;
    // 0: none. A sanitizer build runs without it (AddressSanitizer reserves terabytes of address
    // space for its shadow memory).
    qint64 addressSpaceBytes = 0;
    // Deep recursion over a hostile file (nested tags, nested boxes) ends at this depth with
    // SIGSEGV, having taken no more than this; a session with no stack limit would otherwise let
    // it grow into everything else.
    qint64 stackBytes = 8 * 1024 * 1024;
};

// Sets the limits: CPU time for the start and the first file (cpuSecondsPerFile + 1), capped for
// a run at every file's share and the start's; and the others.
void apply(const Limits &limits);

// Gives the next file its own CPU time: the soft limit, at which SIGXCPU ends the process, is moved
// cpuSecondsPerFile past the time used so far (whole seconds, rounded up), within the run's cap.
void armCpu(int cpuSecondsPerFile);

} // namespace HelperLimits
