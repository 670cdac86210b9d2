// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>

class QSettings;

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
// Every save is written through at once with an atomic replace of the file, so a crash or a full
// disk never leaves a half-written store behind; another process reading at the same moment sees
// either the old file or the new one.
class SettingsStore
{
public:
    SettingsStore();
    // A store kept in the given INI file instead of the per-user one.
    explicit SettingsStore(const QString &filePath);
    ~SettingsStore();

    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // The stored text, or defaultValue when the key was never written.
    QString get(const QString &section, const QString &key, const QString &defaultValue) const;

    // Stores the text, creating the section and key as needed. Returns false when the file could
    // not be written; the file on disk then keeps its previous content.
    bool save(const QString &section, const QString &key, const QString &text);

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};
