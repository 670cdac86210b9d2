// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// velorin-idle's command line as values: pure functions, table-tested.
namespace IdleOptions {

// Which players make the saver start: one with PlaybackStatus Playing; one Playing or Paused;
// or none needed at all (for players without an MPRIS name, such as velorin-player).
enum class When { Playing, Active, Always };

// Where the session's idle time comes from.
enum class Backend { Automatic, X11, Wayland, Gnome };

// "2m", "90s", "90", "1h", "1m30s" -> milliseconds. A bare number counts seconds. Nothing for an
// empty text, a zero, a unit it does not know, or more than a day: the idle time of every
// backend is a 32-bit millisecond count somewhere, and a typo must not arm it for weeks.
std::optional<int> parseDuration(const QString &text);

// Which backend a session without --backend gets: GNOME's idle monitor wherever Mutter runs (its
// own idle time is the one that counts there, on X11 as on Wayland), else the compositor's (a
// session with WAYLAND_DISPLAY), else the X server's.
Backend sessionBackend(bool hasMutter, bool hasWaylandDisplay);

std::optional<When> parseWhen(const QString &text);
std::optional<Backend> parseBackend(const QString &text);

} // namespace IdleOptions
