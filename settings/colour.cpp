// SPDX-License-Identifier: MIT
#include "colour.h"

#include "settingsstore.h"

#include <QPalette>

#include <array>
#include <limits>

namespace Colour {

namespace {

struct SystemRole
{
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The classic system colour indices, each with the palette role that plays its part on a Linux
// desktop. Index 25 was never assigned; it shows as the window colour.
constexpr std::array<SystemRole, 31> SystemRoles = { {
    { QPalette::Active, QPalette::Mid }, // 0 scroll bar
    { QPalette::Active, QPalette::Dark }, // 1 desktop
    { QPalette::Active, QPalette::Highlight }, // 2 active caption
    { QPalette::Inactive, QPalette::Highlight }, // 3 inactive caption
    { QPalette::Active, QPalette::Window }, // 4 menu
    { QPalette::Active, QPalette::Base }, // 5 window background
    { QPalette::Active, QPalette::Shadow }, // 6 window frame
    { QPalette::Active, QPalette::WindowText }, // 7 menu text
    { QPalette::Active, QPalette::Text }, // 8 window text
    { QPalette::Active, QPalette::HighlightedText }, // 9 caption text
    { QPalette::Active, QPalette::Window }, // 10 active border
    { QPalette::Inactive, QPalette::Window }, // 11 inactive border
    { QPalette::Active, QPalette::Dark }, // 12 application workspace
    { QPalette::Active, QPalette::Highlight }, // 13 highlight
    { QPalette::Active, QPalette::HighlightedText }, // 14 highlighted text
    { QPalette::Active, QPalette::Button }, // 15 button face
    { QPalette::Active, QPalette::Dark }, // 16 button shadow
    { QPalette::Disabled, QPalette::Text }, // 17 grey text
    { QPalette::Active, QPalette::ButtonText }, // 18 button text
    { QPalette::Inactive, QPalette::HighlightedText }, // 19 inactive caption text
    { QPalette::Active, QPalette::Light }, // 20 button highlight
    { QPalette::Active, QPalette::Shadow }, // 21 3-D dark shadow
    { QPalette::Active, QPalette::Midlight }, // 22 3-D light
    { QPalette::Active, QPalette::ToolTipText }, // 23 tooltip text
    { QPalette::Active, QPalette::ToolTipBase }, // 24 tooltip background
    { QPalette::Active, QPalette::Window }, // 25 unassigned
    { QPalette::Active, QPalette::Link }, // 26 hot-tracked item
    { QPalette::Active, QPalette::Highlight }, // 27 active caption gradient
    { QPalette::Inactive, QPalette::Highlight }, // 28 inactive caption gradient
    { QPalette::Active, QPalette::Highlight }, // 29 menu highlight
    { QPalette::Active, QPalette::Window }, // 30 menu bar
} };

}

QColor resolve(qint32 value, const QPalette &palette)
{
    const auto bits = static_cast<quint32>(value);
    if (!isSystem(value))
        return QColor(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
    const quint32 index = bits & 0x7FFFFFFFu;
    if (index >= SystemRoles.size())
        return QColor(Qt::black);
    const SystemRole &entry = SystemRoles[index];
    QColor color = palette.color(entry.group, entry.role);
    color.setAlpha(255);
    return color;
}

qint32 fromColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return qint32(rgb.red()) | (qint32(rgb.green()) << 8) | (qint32(rgb.blue()) << 16);
}

std::optional<qint32> parse(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<qint32>::min()
        || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

QString toText(qint32 value)
{
    return QString::number(value);
}

qint32 read(const SettingsStore &store, const QString &key, qint32 fallback)
{
    return parse(store.get(SettingsKeys::ColourSection, key, toText(fallback))).value_or(fallback);
}

qint32 designColour(const QString &key)
{
    if (key == SettingsKeys::Title)
        return White;
    if (key == SettingsKeys::Background)
        return Black;
    if (key == SettingsKeys::NextSong)
        return LightRed;
    return WindowBackground;
}

}
