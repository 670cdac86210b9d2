// SPDX-License-Identifier: MIT
#include "settingsstore.h"

#include <QSettings>

namespace {
const QString ApplicationName = QStringLiteral("Velorin");

QString keyPath(const QString &section, const QString &key)
{
    return section + QLatin1Char('/') + key;
}
}

SettingsStore::SettingsStore()
    // On Linux the native format is an INI file named Velorin.conf.
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             ApplicationName, ApplicationName))
{ }

SettingsStore::SettingsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{ }

SettingsStore::~SettingsStore() = default;

QString SettingsStore::get(const QString &section, const QString &key,
                           const QString &defaultValue) const
{
    const QVariant value = m_settings->value(keyPath(section, key));
    return value.isValid() ? value.toString() : defaultValue;
}

bool SettingsStore::save(const QString &section, const QString &key, const QString &text)
{
    m_settings->setValue(keyPath(section, key), text);
    // QSettings writes through QSaveFile: the new file replaces the old one in a single rename.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString SettingsStore::fileName() const
{
    return m_settings->fileName();
}
