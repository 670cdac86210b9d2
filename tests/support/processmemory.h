// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayList>
#include <QFile>
#include <QString>

// A memory figure of a running process, from /proc/<pid>/status, in bytes: field is "VmRSS:"
// (resident now), "VmHWM:" (its peak so far) and the like. -1 when it can't be read.
inline qint64 processMemory(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArrayList lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong()
                * 1024;
    }
    return -1;
}
