// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>

// Whether the session's own screen saver is active: MATE's (org.mate.ScreenSaver), GNOME's
// (org.gnome.ScreenSaver) or the freedesktop one that KDE and Xfce own
// (org.freedesktop.ScreenSaver), whichever the desktop has on the session bus. Each reports
// ActiveChanged as it blanks or locks the screen and as it goes away again; each is asked once at
// the start. Active while any of them says so; one that leaves the bus is no longer active.
//
// When that saver runs Velorin itself (MATE's screen saver with the Velorin theme), this program's
// saver must already be gone, or the two would share the screen and the player.
class SessionSaverWatch : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    SessionSaverWatch(const QDBusConnection &bus, int callTimeoutMilliseconds,
                      QObject *parent = nullptr);

    // Subscribes and asks each name for its state; nothing happens without a bus.
    void start();

    bool isActive() const;

Q_SIGNALS:
    void activeChanged(bool isActive);

private Q_SLOTS:
    // QtDBus connects bus signals only through string-named slots; the message says which.
    void onActiveChanged(bool isActive);

private:
    void set(const QString &service, bool isActive);

    QDBusConnection m_bus;
    int m_callTimeout;
    // Each name by its interface, which is how a signal says where it came from.
    QHash<QString, bool> m_isActive;
};
