// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// A helper program's side of its pipes: its requests on standard input, its answers on standard
// output. Reads take nothing beyond what they are asked for, so that poll() on standard input
// still sees the next request.
namespace HelperPipe {

// Writes all of data to fd; false once the reader is gone, or on an error.
bool writeAll(int fd, const char *data, qint64 size);

// Reads exactly count bytes of standard input, appended to bytes. False at the end of input or
// on an error.
bool readExactly(qsizetype count, QByteArray *bytes);

enum class Line { Read, End, Bad };
// Reads a line of standard input into line, without its end, a byte at a time (a request's line
// is a few dozen bytes, once per file). End: the input ended before the line began. Bad: it ended
// within the line, failed, or the line is longer than maxBytes.
Line readLine(qsizetype maxBytes, QByteArray *line);

} // namespace HelperPipe
