// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>

#include <functional>

class QObject;

// "Is idle inhibited?", asked of a desktop service on the session bus without waiting and without
// starting the service. No answer in time, an error, or no such service on the bus: not
// inhibited, so that a desktop without the service behaves as if nothing were inhibited. answer is
// called once, from the event loop, with context alive.
namespace InhibitQuery {

// org.freedesktop.PowerManagement.Inhibit HasInhibit (KDE, Xfce).
void askPowerManagement(const QDBusConnection &bus, QObject *context, int timeoutMilliseconds,
                        std::function<void(bool)> answer);
// org.gnome.SessionManager IsInhibited for the idle flag.
void askGnomeSession(const QDBusConnection &bus, QObject *context, int timeoutMilliseconds,
                     std::function<void(bool)> answer);

} // namespace InhibitQuery
