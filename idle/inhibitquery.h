// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>

// "Is idle inhibited?", asked of one or more desktop services on the session bus at once, without
// waiting and without starting a service. Inhibited when any of them says so. A service that is
// not on the bus, answers with an error or does not answer in time counts as not inhibiting, so
// that a desktop without it behaves as if nothing were inhibited; one that does not answer in time
// is reported once, on the velorin.idle category, the first time it happens.
class InhibitQuery : public QObject
{
    Q_OBJECT
public:
    // org.freedesktop.PowerManagement.Inhibit HasInhibit (KDE, Xfce).
    static QDBusMessage powerManagement();
    // org.gnome.SessionManager IsInhibited for the idle flag (GNOME, and MATE, whose session
    // manager owns the same name and takes GTK programs' inhibitors on X11).
    static QDBusMessage gnomeSession();

    // questions: calls made by the functions above.
    InhibitQuery(const QDBusConnection &bus, const QList<QDBusMessage> &questions,
                 int timeoutMilliseconds, QObject *parent = nullptr);

    // Calls answer once, from the event loop, when every service has answered or timed out; never
    // once this object is gone.
    void ask(std::function<void(bool)> answer);

private:
    QDBusConnection m_bus;
    QList<QDBusMessage> m_questions;
    int m_timeout;
    QSet<QString> m_silentReported;
};
