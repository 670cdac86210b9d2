// SPDX-License-Identifier: MIT
#include "colour.h"

#include "settingsstore.h"

#include <array>
#include <limits>

namespace Colour {

namespace {

// The classic default colour scheme, by system colour index: the colours the design was drawn
// with. Fixed on purpose: a desktop theme's palette (a dark theme above all) would turn the
// design's light-on-dark fields into dark grey on black. Index 25 was never assigned; it shows as
// the window colour.
constexpr std::array<QRgb, 31> ClassicScheme = {
    0xD4D0C8, // 0 scroll bar
    0x3A6EA5, // 1 desktop
    0x0A246A, // 2 active caption
    0x808080, // 3 inactive caption
    0xD4D0C8, // 4 menu
    0xFFFFFF, // 5 window background
    0x000000, // 6 window frame
    0x000000, // 7 menu text
    0x000000, // 8 window text
    0xFFFFFF, // 9 caption text
    0xD4D0C8, // 10 active border
    0xD4D0C8, // 11 inactive border
    0x808080, // 12 application workspace
    0x0A246A, // 13 highlight
    0xFFFFFF, // 14 highlighted text
    0xD4D0C8, // 15 button face
    0x808080, // 16 button shadow
    0x808080, // 17 grey text
    0x000000, // 18 button text
    0xD4D0C8, // 19 inactive caption text
    0xFFFFFF, // 20 button highlight
    0x404040, // 21 3-D dark shadow
    0xD4D0C8, // 22 3-D light
    0x000000, // 23 tooltip text
    0xFFFFE1, // 24 tooltip background
    0xFFFFFF, // 25 unassigned
    0x000080, // 26 hot-tracked item
    0xA6CAF0, // 27 active caption gradient
    0xC0C0C0, // 28 inactive caption gradient
    0x316AC5, // 29 menu highlight
    0xD4D0C8, // 30 menu bar
};

}

QColor resolve(qint32 value)
{
    const auto bits = static_cast<quint32>(value);
    if (!isSystem(value))
        return QColor(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
    const quint32 index = bits & 0x7FFFFFFFu;
    if (index >= ClassicScheme.size())
        return QColor(Qt::black);
    return QColor(ClassicScheme[index]);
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

QColor halfway(const QColor &from, const QColor &to)
{
    return QColor((from.red() + to.red()) / 2, (from.green() + to.green()) / 2,
                  (from.blue() + to.blue()) / 2);
}

QString toText(qint32 value)
{
    return QString::number(value);
}

qint32 read(const SettingsStore &store, const QString &key, qint32 fallback)
{
    return parse(store.get(SettingsKeys::ColourSection, key, toText(fallback))).value_or(fallback);
}

const std::array<DesignColour, 7> &designColours()
{
    // White title and light red next-up line on black; the other texts in the window-background
    // colour, which the classic scheme makes white.
    static const std::array<DesignColour, 7> colours = { {
        { &SettingsKeys::Background, Black },
        { &SettingsKeys::Title, White },
        { &SettingsKeys::CDTitle, WindowBackground },
        { &SettingsKeys::Artist, WindowBackground },
        { &SettingsKeys::Time, WindowBackground },
        { &SettingsKeys::TotalTime, WindowBackground },
        { &SettingsKeys::NextSong, LightRed },
    } };
    return colours;
}

qint32 designColour(const QString &key)
{
    for (const DesignColour &entry : designColours()) {
        if (*entry.key == key)
            return entry.colour;
    }
    return WindowBackground;
}

}
