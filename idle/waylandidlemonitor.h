// SPDX-License-Identifier: MIT
#pragma once

#include "idlemonitor.h"
#include "inhibitquery.h"

#include <QDBusConnection>

class QSocketNotifier;
struct wl_display;
struct wl_registry;
struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

// The session's idle time from the Wayland compositor: ext-idle-notify-v1 where it offers it,
// else KDE's org_kde_kwin_idle (all that older wlroots compositors such as sway 1.7 offer). Both
// tell "idle" after the time given and "resumed" at the next input, and both honour the idle
// inhibitors that video players hold. The desktop's inhibitors are asked about as well where their
// services run (KDE's power management, the GNOME or MATE session manager).
//
// A connection of its own to the compositor, read from the event loop: the program has no
// windows and needs no Qt platform plugin.
class WaylandIdleMonitor : public IdleMonitor
{
    Q_OBJECT
public:
    WaylandIdleMonitor(const QDBusConnection &bus, int callTimeoutMilliseconds,
                       QObject *parent = nullptr);
    ~WaylandIdleMonitor() override;

    QString start(int afterMilliseconds) override;
    bool isIdle() const override { return m_isIdle; }
    void askInhibited(std::function<void(bool)> answer) override;
    QString name() const override;

    // The compositor's events, from the generated listeners.
    void setIdle(bool isIdle);
    void announce(wl_registry *registry, quint32 name, const char *interface, quint32 version);

private:
    void dispatch();
    void flush();

    InhibitQuery m_inhibitQuery;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    ext_idle_notifier_v1 *m_notifier = nullptr;
    ext_idle_notification_v1 *m_notification = nullptr;
    org_kde_kwin_idle *m_kdeIdle = nullptr;
    org_kde_kwin_idle_timeout *m_kdeTimeout = nullptr;
    QSocketNotifier *m_socket = nullptr;
    bool m_isIdle = false;
    bool m_hasFailed = false;
};
