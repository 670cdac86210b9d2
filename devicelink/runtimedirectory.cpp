// SPDX-License-Identifier: MIT
#include "runtimedirectory.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace RuntimeDirectory {

namespace {

// Why path can't be the private folder, or an empty string when it can.
QString checkPrivate(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("not a directory");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("mode is %1, not 0700")
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

Result unusable(const QString &path, const QString &reason)
{
    Result result;
    result.problem = QStringLiteral("no private runtime folder: %1: %2").arg(path, reason);
    static std::atomic<bool> isReported { false };
    if (!isReported.exchange(true))
        std::fprintf(stderr, "velorin: %s\n", qPrintable(result.problem));
    return result;
}

} // namespace

Result locate()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool isOwn = fromEnvironment.isEmpty();
    const QString path = isOwn
        ? QDir::tempPath() + QStringLiteral("/velorin-runtime-") + QString::number(::geteuid())
        : fromEnvironment;
    const QByteArray encoded = QFile::encodeName(path);
    // Only our own folder is made here; the session manager makes $XDG_RUNTIME_DIR.
    if (isOwn && ::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return unusable(path, QString::fromLocal8Bit(std::strerror(errno)));
    const QString problem = checkPrivate(encoded);
    if (!problem.isEmpty())
        return unusable(path, problem);
    Result result;
    result.path = path;
    return result;
}

} // namespace RuntimeDirectory
