// SPDX-License-Identifier: MIT
#pragma once

#include "blankinghold.h"

#include <QDBusConnection>
#include <QObject>

// The desktop's own hold over the session bus: org.gnome.SessionManager's Inhibit (the idle flag)
// on GNOME, org.freedesktop.ScreenSaver's Inhibit elsewhere (KDE, Xfce, MATE's screen saver).
// Both desktops end a hold when its connection goes, so a crash leaves nothing held.
//
// A request still under way when the hold is let go is taken back as soon as its cookie comes.
class DesktopBlankingHold : public QObject, public BlankingHold
{
    Q_OBJECT
public:
    enum class Desktop { Gnome, FreeDesktop };

    DesktopBlankingHold(const QDBusConnection &bus, Desktop desktop, int callTimeoutMilliseconds,
                        QObject *parent = nullptr);
    ~DesktopBlankingHold() override;

    void hold() override;
    void release() override;

private:
    void takeBack(uint cookie);

    QDBusConnection m_bus;
    Desktop m_desktop;
    int m_callTimeout;
    bool m_wantsHold = false;
    bool m_isAsking = false;
    uint m_cookie = 0;
};
