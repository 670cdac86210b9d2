// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <array>

// Section and key names of every stored value. docs/SETTINGS.md lists them with their formats.
namespace SettingsKeys {
inline const QString SaverSection = QStringLiteral("Default_saver");
inline const QString PictureSection = QStringLiteral("Default_picture");
inline const QString ColourSection = QStringLiteral("Default_color");

inline const QString Name = QStringLiteral("Name");
inline const QString FullPath = QStringLiteral("FullPath");

inline const QString Time = QStringLiteral("Time");
inline const QString TotalTime = QStringLiteral("TotalTime");
inline const QString Title = QStringLiteral("Title");
inline const QString Artist = QStringLiteral("Artist");
inline const QString CDTitle = QStringLiteral("CDTitle");
inline const QString NextSong = QStringLiteral("NextSong");
inline const QString Background = QStringLiteral("Background");
}

// The user's choices between runs: text values addressed by section and key, all under the
// application name "Velorin". By default they live in the per-user INI file
// $XDG_CONFIG_HOME/Velorin/Velorin.conf (~/.config/Velorin/Velorin.conf when that is unset).
//
// Below the user's file lie the site's defaults: Velorin/Velorin.conf in each folder of
// $XDG_CONFIG_DIRS (/etc/xdg when unset), the first folder listed first. A key the user's file
// lacks reads from the first of them that has it, and only then as the caller's default. They are
// read once, when the store is made, with the same care as the user's file, and never written: a
// save writes the user's file alone, and so holds only what the user chose or saved.
//
// Every save is written through at once with an atomic replace of the file: a temporary file in
// the same folder, every write, the sync and the close checked, then renamed over the old one and
// the folder synced. A crash, a full disk or a quota never leaves a half-written or empty store
// behind; another process reading at the same moment sees either the old file or the new one.
// When the store's path is a symbolic link to a regular file, the link stays and its target is
// replaced, in the target's folder.
//
// Only a regular file (or a link to one) is ever opened. A FIFO, a device, a folder or a link to
// one of them at the store's path would block a reader or be destroyed by a writer: it is
// refused. Reading then finds no values (every reader falls back to its defaults), one line on
// the velorin.settings logging category says so, and a save fails with the reason.
//
// A file edited by hand may hold lines this store does not understand (a byte-order mark, a '#'
// comment, a line without '='). They are skipped on reading, every value that can be read is
// kept, and the next save writes the file afresh without them; they are never reported as an
// error of the save.
class SettingsStore
{
public:
    // One stored value, addressed by section and key.
    struct Value
    {
        QString section;
        QString key;
        QString text;

        friend bool operator==(const Value &a, const Value &b)
        {
            return a.section == b.section && a.key == b.key && a.text == b.text;
        }
    };

    SettingsStore();
    // A store kept in the given INI file instead of the per-user one, with the site's defaults
    // from defaultFiles (the first listed wins) instead of $XDG_CONFIG_DIRS.
    explicit SettingsStore(const QString &filePath, const QStringList &defaultFiles = {});
    ~SettingsStore();

    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // The stored text, else the site's default, or defaultValue when neither has the key.
    QString get(const QString &section, const QString &key, const QString &defaultValue) const;

    // Stores the text, creating the section and key as needed. Returns false when the file could
    // not be written; the file on disk then keeps its previous content.
    bool save(const QString &section, const QString &key, const QString &text);

    // Stores all the values in one replace of the file: a reader sees all of them or none. The
    // file lists them in the order given, grouped by section in the order the sections first
    // appear, followed by any other values it held. Returns false, with the file as it was, when
    // it could not be written; only the write counts, never what was found on reading.
    bool saveAll(const QList<Value> &values);

    QString fileName() const;

    // Why the last save failed, in one line naming the file; empty after a save that worked.
    QString lastError() const { return m_lastError; }

private:
    using FileStamp = std::array<qint64, 5>;
    static FileStamp stampOf(const QString &fileName);
    // Reads the file again when it is not the one last read or written.
    void refresh() const;
    static QList<Value> read(const QString &fileName);
    bool fail(const QString &reason);
    // Replaces the file (or, through a symbolic link, its target) with bytes; false, with the
    // reason in m_lastError and the old file untouched, on any failure.
    bool replaceFile(const QByteArray &bytes);

    QString m_fileName;
    // Which file m_values came from (device, inode, size, modification time), so that a value
    // another writer stored since is seen, as every replace makes a new inode.
    mutable FileStamp m_stamp {};
    // Every value of the file as last read or written, in the order the file lists them; keys
    // without a section are in "General".
    mutable QList<Value> m_values;
    // The site's defaults, each key once, as the first file that has it says.
    QList<Value> m_defaults;
    QString m_lastError;
};
