// SPDX-License-Identifier: MIT
#include "helperpipe.h"

#include <cerrno>
#include <unistd.h>

namespace HelperPipe {

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        // A short write advances data and goes round again; an EINTR retries, and a write of zero
        // bytes counts as a failure, so the loop cannot spin.
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool readExactly(qsizetype count, QByteArray *bytes)
{
    const qsizetype start = bytes->size();
    // The buffer grows by count before any read, so on false its tail past the bytes read holds
    // nothing read.
    bytes->resize(start + count);
    qsizetype length = 0;
    while (length < count) {
        const ssize_t got
            = ::read(STDIN_FILENO, bytes->data() + start + length, size_t(count - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        length += got;
    }
    return true;
}

Line readLine(qsizetype maxBytes, QByteArray *line)
{
    line->clear();
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Line::Bad;
        // Input ending after some bytes of a line is a broken request, not the end of input.
        if (got == 0)
            return line->isEmpty() ? Line::End : Line::Bad;
        if (c == '\n')
            return Line::Read;
        // The check comes before the append: with maxBytes 4, "abcd\n" is read, while "abcde" is
        // Bad at the 'e'.
        if (line->size() >= maxBytes)
            return Line::Bad;
        line->append(c);
    }
}

} // namespace HelperPipe
