// SPDX-License-Identifier: MIT
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>

#include <sys/stat.h>

namespace {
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

std::pair<QString, QString> splitPath(const QString &path)
{
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return { GeneralSection, path };
    return { path.left(slash), path.mid(slash + 1) };
}
}

SettingsStore::SettingsStore()
    // On Linux the native format is an INI file named Velorin.conf.
    : m_fileName(
        QSettings(QSettings::NativeFormat, QSettings::UserScope, ApplicationName, ApplicationName)
            .fileName())
{
    refresh();
}

SettingsStore::SettingsStore(const QString &filePath)
    : m_fileName(filePath)
{
    refresh();
}

SettingsStore::~SettingsStore() = default;

SettingsStore::FileStamp SettingsStore::stampOf(const QString &fileName)
{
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
    // QSettings reads what it can and skips what it can't (its status then says FormatError,
    // which is no concern of ours: the file is written afresh on the next save).
    const QSettings file(m_fileName, QSettings::IniFormat);
    const QStringList keys = file.allKeys();
    for (const QString &path : keys) {
        const QVariant value = file.value(path);
        // An unquoted ',' in a hand-written value reads as a list.
        const QString text = value.userType() == QMetaType::QStringList
            ? value.toStringList().join(QLatin1Char(','))
            : value.toString();
        const auto [section, key] = splitPath(path);
        m_values.append({ section, key, text });
    }
}

QString SettingsStore::get(const QString &section, const QString &key,
                           const QString &defaultValue) const
{
    refresh();
    for (const Value &value : m_values) {
        if (value.section == section && value.key == key)
            return value.text;
    }
    return defaultValue;
}

bool SettingsStore::save(const QString &section, const QString &key, const QString &text)
{
    return saveAll({ { section, key, text } });
}

bool SettingsStore::saveAll(const QList<Value> &values)
{
    refresh();
    // The new values first, in their order (the last of two with one key wins), then whatever
    // else the file held.
    QList<Value> merged;
    const auto add = [&merged](const Value &value, bool isNew) {
        const auto held = std::find_if(merged.begin(), merged.end(), [&value](const Value &v) {
            return v.section == value.section && v.key == value.key;
        });
        if (held == merged.end())
            merged.append(value);
        else if (isNew)
            held->text = value.text;
    };
    for (const Value &value : values)
        add(value, true);
    for (const Value &value : std::as_const(m_values))
        add(value, false);

    QStringList sections;
    for (const Value &value : std::as_const(merged)) {
        if (!sections.contains(value.section))
            sections.append(value.section);
    }
    QString text;
    for (const QString &section : std::as_const(sections)) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + escapedName(section) + QStringLiteral("]\n");
        for (const Value &value : std::as_const(merged)) {
            if (value.section == section)
                text += escapedName(value.key) + QLatin1Char('=') + escapedValue(value.text)
                    + QLatin1Char('\n');
        }
    }

    // QSaveFile writes a temporary file beside the store and renames it over the old one only
    // once every byte is on disk: readers see the old file or the new one, never a mix.
    if (!QDir().mkpath(QFileInfo(m_fileName).absolutePath()))
        return false;
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    if (!file.commit())
        return false;
    m_values = merged;
    m_stamp = stampOf(m_fileName);
    return true;
}

QString SettingsStore::fileName() const
{
    return m_fileName;
}
