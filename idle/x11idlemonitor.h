// SPDX-License-Identifier: MIT
#pragma once

#include "idlemonitor.h"
#include "inhibitquery.h"

#include <QDBusConnection>
#include <QTimer>

struct xcb_connection_t;

// The X server's idle time through its screen-saver extension: the milliseconds since the last
// input event on any device. XResetScreenSaver, which video players call while they play, sets it
// back to zero like input does. What the desktop can be asked about
// (org.freedesktop.PowerManagement.Inhibit on KDE and Xfce, org.gnome.SessionManager on MATE) is
// asked before each start.
//
// A screen saver suspended through the extension (XScreenSaverSuspend) can't be seen from another
// client: the server reports neither the suspension nor its holder, and the idle time runs on.
// Players that suspend it commonly also reset it or take the desktop's inhibitor over D-Bus.
//
// The idle time is read, not waited for: once before the moment it would reach the threshold,
// then every PollMilliseconds while idle to see the user come back. The connection itself is
// watched, so that a lost server is failed() at once.
class X11IdleMonitor : public IdleMonitor
{
    Q_OBJECT
public:
    static constexpr int PollMilliseconds = 500;

    // display: as DISPLAY spells it; empty for $DISPLAY. bus: where to ask about inhibitors.
    X11IdleMonitor(const QString &display, const QDBusConnection &bus, int callTimeoutMilliseconds,
                   QObject *parent = nullptr);
    ~X11IdleMonitor() override;

    QString start(int afterMilliseconds) override;
    bool isIdle() const override { return m_isIdle; }
    void askInhibited(std::function<void(bool)> answer) override;
    QString name() const override { return QStringLiteral("X11"); }

private:
    void read();
    void lose();

    QString m_display;
    InhibitQuery m_inhibitQuery;
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    int m_after = 0;
    bool m_isIdle = false;
    bool m_hasFailed = false;
    QTimer m_timer;
};
