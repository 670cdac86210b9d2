// SPDX-License-Identifier: MIT
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcSettings, "velorin.settings", QtInfoMsg)

const QString ApplicationName = QStringLiteral("Velorin");
// The section of keys written without one.
const QString GeneralSection = QStringLiteral("General");

bool isAsciiLetterOrDigit(char16_t u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isHexDigit(char16_t u)
{
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

QString hex(char16_t u, int digits)
{
    return QString::number(u, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// Section and key names as the INI reader unescapes them: letters, digits, '_', '-' and '.' stand
// as they are, '/' becomes '\', any other character %XX or %UXXXX.
QString escapedName(const QString &name)
{
    const bool isPlain = std::all_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return isAsciiLetterOrDigit(u) || u == '_' || u == '-' || u == '.';
    });
    if (isPlain)
        return name;
    QString out;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (isAsciiLetterOrDigit(u) || u == '_' || u == '-' || u == '.')
            out += c;
        else if (u == '/')
            out += QLatin1Char('\\');
        else if (u <= 0xFF)
            out += QLatin1Char('%') + hex(u, 2);
        else
            out += QStringLiteral("%U") + hex(u, 4);
    }
    return out;
}

// A value as the INI reader gives it back unchanged. Plain text (paths, numbers) stands as it is;
// anything else is quoted, since unquoted the reader would trim blanks, split at ',' and stop at
// ';'. A leading '@' marks a typed value to the reader, which takes "@@" for a plain '@'.
QString escapedValue(const QString &text)
{
    const QString written = text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    const bool isPlain = std::all_of(written.begin(), written.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return isAsciiLetterOrDigit(u) || QStringView(u"-_./:~+@").contains(c);
    });
    if (isPlain)
        return written;

    QString out = QStringLiteral("\"");
    // A \x escape takes every hex digit after it, so a digit right after one is escaped too.
    bool isAfterHexEscape = false;
    for (const QChar c : written) {
        const char16_t u = c.unicode();
        if (isAfterHexEscape && isHexDigit(u)) {
            out += QStringLiteral("\\x") + hex(u, 2);
            continue;
        }
        isAfterHexEscape = false;
        switch (u) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += QStringLiteral("\\x") + hex(u, 2);
                isAfterHexEscape = true;
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a file that is not a regular one is, for the line that refuses it.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

std::pair<QString, QString> splitPath(const QString &path)
{
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return { GeneralSection, path };
    return { path.left(slash), path.mid(slash + 1) };
}

// The file's name below a configuration folder.
QString fileIn(const QString &folder)
{
    return folder + QLatin1Char('/') + ApplicationName + QLatin1Char('/') + ApplicationName
        + QStringLiteral(".conf");
}

// $XDG_CONFIG_DIRS's files, the first listed first: every configuration folder but the user's.
QStringList siteFiles()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    folders.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QStringList files;
    for (const QString &folder : std::as_const(folders))
        files.append(fileIn(folder));
    return files;
}
}

SettingsStore::SettingsStore()
    // Where QSettings keeps the native per-user file on Linux. Named here rather than asked of a
    // QSettings object, which would read the file, whatever it is, as it is made.
    : SettingsStore(fileIn(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)),
                    siteFiles())
{ }

SettingsStore::SettingsStore(const QString &filePath, const QStringList &defaultFiles)
    : m_fileName(filePath)
{
    for (const QString &file : defaultFiles) {
        if (stampOf(file) == FileStamp {})
            continue;
        for (const Value &value : read(file)) {
            const bool isKnown
                = std::any_of(m_defaults.cbegin(), m_defaults.cend(), [&](const Value &known) {
                      return known.section == value.section && known.key == value.key;
                  });
            if (!isKnown)
                m_defaults.append(value);
        }
    }
    refresh();
}

SettingsStore::~SettingsStore() = default;

SettingsStore::FileStamp SettingsStore::stampOf(const QString &fileName)
{
    // stat() never opens: a FIFO or a device answers it at once.
    struct stat info;
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return {};
    return { qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec) };
}

void SettingsStore::refresh() const
{
    const FileStamp stamp = stampOf(m_fileName);
    if (stamp == m_stamp && stamp != FileStamp {})
        return;
    m_stamp = stamp;
    m_values.clear();
    if (stamp == FileStamp {})
        return;
    m_values = read(m_fileName);
}

QList<SettingsStore::Value> SettingsStore::read(const QString &fileName)
{
    QList<Value> values;
    const QByteArray path = QFile::encodeName(fileName);
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return values;
    // Opening a FIFO waits for a writer, and opening a device may do anything the device does on
    // open: only a regular file is opened at all. O_NONBLOCK covers a file swapped for a FIFO
    // between the look and the open, and the look is made again on what was opened.
    const auto refuse = [&](mode_t mode) {
        qCWarning(lcSettings, "settings file %s is %s, not a regular file: using the defaults",
                  qUtf8Printable(fileName), qUtf8Printable(kindOf(mode)));
        return values;
    };
    if (!S_ISREG(info.st_mode))
        return refuse(info.st_mode);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcSettings, "cannot read settings file %s: %s: using the defaults",
                  qUtf8Printable(fileName), qUtf8Printable(errorText(errno)));
        return values;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(info.st_mode);
    }
    // QSettings reads what it can and skips what it can't (its status then says FormatError,
    // which is no concern of ours: the file is written afresh on the next save). It is given the
    // file already opened and checked, through its descriptor's name, never the path again.
    {
        const QSettings file(QStringLiteral("/proc/self/fd/%1").arg(fd), QSettings::IniFormat);
        const QStringList keys = file.allKeys();
        values.reserve(keys.size());
        for (const QString &key : keys) {
            const QVariant value = file.value(key);
            // An unquoted ',' in a hand-written value reads as a list.
            const QString text = value.userType() == QMetaType::QStringList
                ? value.toStringList().join(QLatin1Char(','))
                : value.toString();
            const auto [section, name] = splitPath(key);
            values.append({ section, name, text });
        }
    }
    ::close(fd);
    return values;
}

QString SettingsStore::get(const QString &section, const QString &key,
                           const QString &defaultValue) const
{
    refresh();
    for (const Value &value : m_values) {
        if (value.section == section && value.key == key)
            return value.text;
    }
    for (const Value &value : m_defaults) {
        if (value.section == section && value.key == key)
            return value.text;
    }
    return defaultValue;
}

bool SettingsStore::save(const QString &section, const QString &key, const QString &text)
{
    return saveAll({ { section, key, text } });
}

bool SettingsStore::fail(const QString &reason)
{
    m_lastError = QStringLiteral("cannot save the options to %1: %2").arg(m_fileName, reason);
    qCWarning(lcSettings, "%s", qUtf8Printable(m_lastError));
    return false;
}

bool SettingsStore::saveAll(const QList<Value> &values)
{
    refresh();
    m_lastError.clear();
    // The new values first, in their order (the last of two with one key wins), then whatever
    // else the file held. Found through a hash, so that a large file costs linear time.
    QList<Value> merged;
    merged.reserve(values.size() + m_values.size());
    QHash<std::pair<QString, QString>, qsizetype> positions;
    positions.reserve(values.size() + m_values.size());
    const auto add = [&](const Value &value, bool isNew) {
        const std::pair<QString, QString> name(value.section, value.key);
        const auto held = positions.constFind(name);
        if (held == positions.constEnd()) {
            positions.insert(name, merged.size());
            merged.append(value);
        } else if (isNew) {
            merged[*held].text = value.text;
        }
    };
    for (const Value &value : values)
        add(value, true);
    for (const Value &value : std::as_const(m_values))
        add(value, false);

    QStringList sections;
    QHash<QString, QList<qsizetype>> members;
    for (qsizetype i = 0; i < merged.size(); ++i) {
        QList<qsizetype> &list = members[merged.at(i).section];
        if (list.isEmpty())
            sections.append(merged.at(i).section);
        list.append(i);
    }
    // Appended piece by piece into one buffer: a temporary string per line would cost as much
    // as the rest of the save.
    QString text;
    qsizetype size = 0;
    for (const Value &value : std::as_const(merged))
        size += value.key.size() + value.text.size() + 2;
    text.reserve(size + sections.size() * 64);
    for (const QString &section : std::as_const(sections)) {
        if (!text.isEmpty())
            text.append(QLatin1Char('\n'));
        text.append(QLatin1Char('[')).append(escapedName(section)).append(QLatin1String("]\n"));
        for (const qsizetype i : std::as_const(members[section])) {
            const Value &value = merged.at(i);
            text.append(escapedName(value.key))
                .append(QLatin1Char('='))
                .append(escapedValue(value.text))
                .append(QLatin1Char('\n'));
        }
    }

    if (!replaceFile(text.toUtf8()))
        return false;
    m_values = merged;
    m_stamp = stampOf(m_fileName);
    return true;
}

bool SettingsStore::replaceFile(const QByteArray &bytes)
{
    QByteArray target = QFile::encodeName(m_fileName);
    struct stat info;
    bool exists = ::lstat(target.constData(), &info) == 0;
    if (!exists && errno != ENOENT)
        return fail(errorText(errno));
    if (exists && S_ISLNK(info.st_mode)) {
        // Written through: the link is the user's way of keeping the file elsewhere (a dotfiles
        // folder), and the file it names is replaced where it lies. Resolved here rather than
        // by QSaveFile, which would make a file where a dangling link points.
        char *resolved = ::realpath(target.constData(), nullptr);
        if (!resolved)
            return fail(
                QStringLiteral("a symbolic link that leads nowhere: %1").arg(errorText(errno)));
        target = resolved;
        std::free(resolved);
        exists = ::stat(target.constData(), &info) == 0;
        if (!exists)
            return fail(errorText(errno));
    }
    // A rename over a FIFO, a device or a folder would replace the very thing the user has put
    // there (as root, a node under /dev): never written over.
    if (exists && !S_ISREG(info.st_mode))
        return fail(QStringLiteral("it is %1, not a regular file, and is not written over")
                        .arg(kindOf(info.st_mode)));

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".")
        : slash == 0                    ? QByteArray("/")
                                        : target.left(slash);
    if (!exists && !QDir().mkpath(QFile::decodeName(folder)))
        return fail(QStringLiteral("cannot make the folder %1").arg(QFile::decodeName(folder)));

    // QSaveFile writes beside the target and renames it over the old file, keeping its
    // permissions. Unbuffered and written to the last byte here: a buffered QSaveFile flushes at
    // commit, where a short write (a quota or a file size limit reached part way) goes unnoticed
    // and a cut-off file replaces the store.
    QSaveFile file(QFile::decodeName(target));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // A new file would get 0666 less the umask: a first one is the user's alone.
    if (!exists && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(file.errorString());
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return fail(file.errorString());
        done += written;
    }
    // Only once the bytes are on the disk may the rename make them the store, or a crash soon
    // after could leave an empty file under the name. QSaveFile syncs too, but commits whatever
    // the sync says.
    if (::fsync(file.handle()) != 0)
        return fail(errorText(errno));
    if (!file.commit())
        return fail(file.errorString());
    // The rename itself is on the disk once the folder is synced. A file system that can't sync
    // a folder still has the new file in place, so that is no failure of the save.
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

QString SettingsStore::fileName() const
{
    return m_fileName;
}
