// SPDX-License-Identifier: MIT
#pragma once

#include "idlemonitor.h"
#include "inhibitquery.h"

#include <QDBusConnection>

// GNOME's idle time, on X11 and Wayland alike: Mutter's org.gnome.Mutter.IdleMonitor on the
// session bus. An idle watch fires each time the idle time reaches the threshold; a user-active
// watch, added once idle, fires once at the next input. Mutter itself honours the session's idle
// inhibitors in both; org.gnome.SessionManager is asked once more before each start, for an
// inhibitor taken while the session was already idle.
//
// Watches belong to the connection that added them: Mutter drops them when it goes, and so does
// this monitor (failed()).
class GnomeIdleMonitor : public IdleMonitor
{
    Q_OBJECT
public:
    static inline const QString Service = QStringLiteral("org.gnome.Mutter.IdleMonitor");

    GnomeIdleMonitor(const QDBusConnection &bus, int callTimeoutMilliseconds,
                     QObject *parent = nullptr);
    ~GnomeIdleMonitor() override;

    QString start(int afterMilliseconds) override;
    bool isIdle() const override { return m_isIdle; }
    void askInhibited(std::function<void(bool)> answer) override;
    QString name() const override { return QStringLiteral("GNOME (Mutter's idle monitor)"); }

private Q_SLOTS:
    // QtDBus connects bus signals only through string-named slots.
    void onWatchFired(uint id);
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    template<typename Handle>
    void call(const QString &method, const QVariantList &arguments, Handle handle);
    void addActiveWatch();
    void setIdle(bool isIdle);

    QDBusConnection m_bus;
    int m_callTimeout;
    InhibitQuery m_inhibitQuery;
    int m_after = 0;
    uint m_idleWatch = 0;
    uint m_activeWatch = 0;
    bool m_isIdle = false;
    bool m_hasFailed = false;
};
