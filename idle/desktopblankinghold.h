// SPDX-License-Identifier: MIT
#pragma once

#include "blankinghold.h"
#include "desktopservice.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>

struct xcb_connection_t;

// The desktop's own hold over the session bus: org.gnome.SessionManager's Inhibit (the idle flag)
// on GNOME; elsewhere org.freedesktop.ScreenSaver's Inhibit (KDE, Xfce), else
// org.mate.ScreenSaver's (MATE), whichever is on the bus, else the X server's own blanking and
// DPMS timers, suspended through its screen-saver extension (a bare X session). Each ends a hold
// when its connection goes, so a crash leaves nothing held; for the X server that is a connection
// of the hold's own, open while it holds.
//
// A request still under way when the hold is let go is taken back as soon as its cookie comes.
// When nothing can be held, one line says so, once, and the saver shows all the same.
class DesktopBlankingHold : public QObject, public BlankingHold
{
    Q_OBJECT
public:
    enum class Desktop { Gnome, Other };

    DesktopBlankingHold(const QDBusConnection &bus, Desktop desktop, int callTimeoutMilliseconds,
                        QObject *parent = nullptr);
    ~DesktopBlankingHold() override;

    void hold() override;
    void release() override;

private:
    // Asks the service at index, or the X server past the last one.
    void ask(qsizetype index);
    void holdX();
    void cannotHold(const QString &reason);
    void takeBack();

    QDBusConnection m_bus;
    int m_callTimeout;
    QList<DesktopService> m_services;
    bool m_wantsHold = false;
    bool m_isAsking = false;
    bool m_hasSaidCannot = false;
    // Who holds now: the service at m_holder with m_cookie, or m_x.
    qsizetype m_holder = -1;
    uint m_cookie = 0;
    xcb_connection_t *m_x = nullptr;
};
