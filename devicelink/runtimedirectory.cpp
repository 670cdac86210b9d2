// SPDX-License-Identifier: MIT
#include "runtimedirectory.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace RuntimeDirectory {

namespace {

// The longest path a socket address holds, without its terminating zero.
constexpr qsizetype MaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why path can't be the private folder, or an empty string when it can.
QString checkPrivate(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errorText(errno);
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

// Makes path with mode 0700 unless it exists, then checks it; why it can't serve, or empty.
QString makePrivate(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return errorText(errno);
    return checkPrivate(path);
}

Result usable(const QString &path)
{
    Result result;
    result.path = path;
    return result;
}

Result unusable(const QString &path, const QString &reason)
{
    Result result;
    result.problem = QStringLiteral("no private runtime folder: %1: %2").arg(path, reason);
    return result;
}

bool fits(const QByteArray &path, qsizetype room)
{
    return path.size() + room <= MaxSocketPath;
}

} // namespace

Places Places::fromEnvironment()
{
    Places places;
    places.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString uid = QString::number(::geteuid());
    places.userRunDirectory = QStringLiteral("/run/user/") + uid;
    places.cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value is invalid and ignored, as for every XDG base folder.
    if (!places.cacheHome.startsWith(QLatin1Char('/')))
        places.cacheHome = QDir::homePath() + QStringLiteral("/.cache");
    places.shortFolder = QStringLiteral("/tmp/velorin-") + uid;
    places.hostName = QSysInfo::machineHostName();
    return places;
}

Result locate(qsizetype room)
{
    return locate(Places::fromEnvironment(), room);
}

namespace {

Result locateAfterRuntime(const Places &places, qsizetype room);

}

Result locate(const Places &places, qsizetype room)
{
    QString notice;
    if (!places.runtimeDirectory.isEmpty()) {
        const QByteArray path = QFile::encodeName(places.runtimeDirectory);
        const QString problem = checkPrivate(path);
        if (problem.isEmpty() && fits(path, room))
            return usable(places.runtimeDirectory);
        if (!problem.isEmpty())
            notice = QStringLiteral("XDG_RUNTIME_DIR %1 passed over: %2")
                         .arg(places.runtimeDirectory, problem);
    }
    Result result = locateAfterRuntime(places, room);
    result.notice = notice;
    return result;
}

namespace {

// The candidates after $XDG_RUNTIME_DIR, in their order.
Result locateAfterRuntime(const Places &places, qsizetype room)
{
    const QByteArray userRun = QFile::encodeName(places.userRunDirectory);
    if (!userRun.isEmpty() && fits(userRun, room) && checkPrivate(userRun).isEmpty())
        return usable(places.userRunDirectory);

    // A home shared by several machines has one cache home: the host's name keeps their locks
    // and devices apart.
    QString hostName = places.hostName;
    hostName.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString cached = places.cacheHome + QStringLiteral("/velorin-") + hostName;
    const QByteArray cachedPath = QFile::encodeName(cached);
    if (fits(cachedPath, room)) {
        // The cache home itself is private to the user when it has to be made.
        const QByteArray cacheHome = QFile::encodeName(places.cacheHome);
        if (::mkdir(cacheHome.constData(), 0700) != 0 && errno != EEXIST
            && !QDir().mkpath(places.cacheHome))
            return unusable(places.cacheHome, errorText(errno));
        const QString problem = makePrivate(cachedPath);
        if (!problem.isEmpty())
            return unusable(cached, problem);
        return usable(cached);
    }

    const QByteArray shortPath = QFile::encodeName(places.shortFolder);
    if (!fits(shortPath, room))
        return unusable(places.shortFolder, QStringLiteral("path too long"));
    const QString shortProblem = makePrivate(shortPath);
    if (!shortProblem.isEmpty())
        return unusable(places.shortFolder, shortProblem);
    return usable(places.shortFolder);
}

} // namespace

} // namespace RuntimeDirectory
