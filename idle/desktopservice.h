// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantList>

// Where a desktop's service on the session bus is, for the questions velorin-idle asks about idle
// and the holds it takes: GNOME's session manager (which MATE's owns too), the freedesktop screen
// saver (KDE, Xfce), MATE's screen saver and power management (KDE, Xfce).
struct DesktopService
{
    QString service;
    QString path;
    QString interface;

    // org.gnome.SessionManager: Inhibit, Uninhibit, IsInhibited.
    static DesktopService gnomeSession();
    // org.freedesktop.ScreenSaver: Inhibit, UnInhibit.
    static DesktopService screenSaver();
    // org.mate.ScreenSaver: Inhibit, UnInhibit, as the freedesktop one.
    static DesktopService mateScreenSaver();
    // org.freedesktop.PowerManagement.Inhibit: HasInhibit.
    static DesktopService powerManagement();

    // The flag of GNOME's Inhibit and IsInhibited for "idle": the session is not marked idle, so
    // it neither blanks nor locks.
    static constexpr uint GnomeIdleFlag = 8;

    // A call to method that never starts the service: a desktop without it stays without it.
    QDBusMessage call(const QString &method, const QVariantList &arguments = {}) const;
};
