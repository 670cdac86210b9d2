// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>

// Asks the desktop not to blank the screen or lock the session, and takes the request back:
// org.gnome.SessionManager's Inhibit (the idle flag) on GNOME, org.freedesktop.ScreenSaver's
// Inhibit elsewhere (KDE, Xfce, MATE's screen saver). Both desktops end a hold when its
// connection goes, so a crash leaves nothing held.
//
// A request still under way when the hold is let go is taken back as soon as its cookie comes.
class BlankingHold : public QObject
{
    Q_OBJECT
public:
    enum class Desktop { Gnome, FreeDesktop };

    BlankingHold(const QDBusConnection &bus, Desktop desktop, int callTimeoutMilliseconds,
                 QObject *parent = nullptr);
    ~BlankingHold() override;

    void hold();
    void release();
    bool isHeld() const { return m_wantsHold; }

private:
    void takeBack(uint cookie);

    QDBusConnection m_bus;
    Desktop m_desktop;
    int m_callTimeout;
    bool m_wantsHold = false;
    bool m_isAsking = false;
    uint m_cookie = 0;
};
