// SPDX-License-Identifier: MIT
// bench-helper-counter: stands in for velorin-picture beside a copy of velorin, so that
// bench/burst.py can count the helpers the saver starts, however short their lives. Each start
// appends one byte to $VELORIN_BENCH_HELPER_LOG, then becomes the real helper,
// $VELORIN_BENCH_HELPER, with the same arguments and descriptors (the saver's memory file among
// them). It costs each helper one more exec of a program that needs nothing but the C library.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int, char **argv)
{
    const char *log = std::getenv("VELORIN_BENCH_HELPER_LOG");
    const char *helper = std::getenv("VELORIN_BENCH_HELPER");
    if (!log || !helper) {
        std::fputs("bench-helper-counter: VELORIN_BENCH_HELPER(_LOG) is not set\n", stderr);
        return 1;
    }
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        while (::write(fd, "1", 1) < 0 && errno == EINTR) { }
        ::close(fd);
    }
    ::execv(helper, argv);
    std::perror("bench-helper-counter");
    return 1;
}
