// SPDX-License-Identifier: MIT
#include "coverfolder.h"

#include "picturecontent.h"
#include "runtimedirectory.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

}

CoverFolder::CoverFolder(const QString &directory, int keep)
    : m_directory(directory)
    , m_keep(std::max(1, keep))
{
    QRandomGenerator::system()->fillRange(m_nameKeys, 2);
}

CoverFolder::~CoverFolder()
{
    if (m_isOpen)
        QDir(m_directory).removeRecursively();
}

QString CoverFolder::defaultDirectory(const QString &program)
{
    // Inside the private folder, where no one else can make, enter or redirect it first.
    const QString runtime = RuntimeDirectory::locate().path;
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + program;
}

QString CoverFolder::open()
{
    if (m_directory.isEmpty()) {
        // No private folder could be had (defaultDirectory()): its reason is the one to tell.
        const QString problem = RuntimeDirectory::locate().problem;
        return problem.isEmpty() ? QStringLiteral("no folder for covers") : problem;
    }
    const QByteArray name = QFile::encodeName(m_directory);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return systemError(QStringLiteral("cannot make ") + m_directory);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0)
        return systemError(m_directory);
    if (!S_ISDIR(info.st_mode))
        return m_directory + QStringLiteral(" is not a folder");
    if (info.st_uid != ::geteuid())
        return m_directory + QStringLiteral(" belongs to another user");
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return systemError(QStringLiteral("cannot restrict ") + m_directory);
    m_isOpen = true;
    return {};
}

QString CoverFolder::store(const QByteArray &bytes)
{
    if (!m_isOpen || !PictureContent::isPicture(bytes))
        return {};
    // A keyed hash of 128 bits, since a cryptographic one costs about a hundred times as much
    // (milliseconds for a large cover, on the caller's event loop). Two covers under one name
    // would show the first of them: with keys drawn at random for each run, chance won't do it,
    // and a picture crafted for it would have to know this run's keys.
    const size_t first = qHashBits(bytes.constData(), size_t(bytes.size()), m_nameKeys[0]);
    const size_t second = qHashBits(bytes.constData(), size_t(bytes.size()), m_nameKeys[1]);
    const QString name = QStringLiteral("cover-%1%2-%3")
                             .arg(quint64(first), 16, 16, QLatin1Char('0'))
                             .arg(quint64(second), 16, 16, QLatin1Char('0'))
                             .arg(bytes.size());
    const QString path = m_directory + QLatin1Char('/') + name;
    m_files.removeAll(path);
    if (!QFile::exists(path)) {
        // Whole before it has its name (an unnamed file linked in, or a hidden one renamed), so
        // the saver never sees half a picture. Not synced to the disk, which would hold the
        // caller for milliseconds: the folder goes with the program, and is in memory as a rule.
        QTemporaryFile file(m_directory + QStringLiteral("/.cover-XXXXXX"));
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()
            || !file.rename(path))
            return {};
        file.setAutoRemove(false);
    }
    m_files.append(path);
    while (m_files.size() > m_keep)
        QFile::remove(m_files.takeFirst());
    return path;
}
