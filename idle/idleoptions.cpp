// SPDX-License-Identifier: MIT
#include "idleoptions.h"

#include <QRegularExpression>

namespace IdleOptions {

namespace {

// One day, 86,400,000 milliseconds, still fits in the int that parseDuration() returns.
constexpr qint64 MaxMilliseconds = 24LL * 60 * 60 * 1000;

} // namespace

std::optional<int> parseDuration(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool isNumber = false;
    // A bare number counts seconds: "90" gives 90000. Text such as "2m" fails toLongLong and is
    // tried as units below; "-5" and "0" are numbers but rejected.
    const qint64 seconds = trimmed.toLongLong(&isNumber);
    if (isNumber) {
        // Compared before multiplying: a count of seconds near the type's limit would overflow.
        if (seconds <= 0 || seconds > MaxMilliseconds / 1000)
            return std::nullopt;
        return int(seconds * 1000);
    }
    // One or more parts, each a number and its unit, largest first is not required.
    static const QRegularExpression whole(QStringLiteral("^(?:\\d{1,6}(?:h|m|s|ms))+$"));
    // "ms" comes before "m" in the alternation so that "500ms" is read as 500 milliseconds, not
    // 500 minutes followed by a stray "s".
    static const QRegularExpression part(QStringLiteral("(\\d{1,6})(ms|h|m|s)"));
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    qint64 total = 0;
    for (auto it = part.globalMatch(trimmed); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // At most six digits, so even 999999h (about 3.6e12 ms) fits in a qint64 before the limit
        // check.
        const qint64 count = match.captured(1).toLongLong();
        const QString unit = match.captured(2);
        if (unit == QLatin1String("h"))
            total += count * 3600 * 1000;
        else if (unit == QLatin1String("m"))
            total += count * 60 * 1000;
        else if (unit == QLatin1String("s"))
            total += count * 1000;
        else
            total += count;
        // Checked after each part: "23h90m" passes at 82,800,000 and fails at 88,200,000.
        if (total > MaxMilliseconds)
            return std::nullopt;
    }
    // Only zeros, as in "0s" or "0m0s", sum to zero.
    if (total <= 0)
        return std::nullopt;
    return int(total);
}

Backend sessionBackend(bool hasMutter, bool hasWaylandDisplay)
{
    // Mutter wins whether or not WAYLAND_DISPLAY is set.
    if (hasMutter)
        return Backend::Gnome;
    return hasWaylandDisplay ? Backend::Wayland : Backend::X11;
}

std::optional<When> parseWhen(const QString &text)
{
    // Matches are exact and case-sensitive: "Playing" gives nothing.
    if (text == QLatin1String("playing"))
        return When::Playing;
    if (text == QLatin1String("active"))
        return When::Active;
    if (text == QLatin1String("always"))
        return When::Always;
    return std::nullopt;
}

std::optional<Backend> parseBackend(const QString &text)
{
    if (text == QLatin1String("auto"))
        return Backend::Automatic;
    if (text == QLatin1String("x11"))
        return Backend::X11;
    if (text == QLatin1String("wayland"))
        return Backend::Wayland;
    if (text == QLatin1String("gnome"))
        return Backend::Gnome;
    return std::nullopt;
}

} // namespace IdleOptions
