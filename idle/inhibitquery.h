// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>

#include <functional>

class QObject;

// One question to a desktop service on the session bus whose answer is a boolean ("is idle
// inhibited?"), asked without waiting and without starting the service. No answer in time, an
// error, or no such service on the bus: not inhibited, so that a desktop without the service
// behaves as if nothing were inhibited.
struct InhibitQuery
{
    QString service;
    QString path;
    QString interface;
    QString method;
    QVariantList arguments;

    // org.freedesktop.PowerManagement.Inhibit HasInhibit (KDE, Xfce).
    static InhibitQuery powerManagement();
    // org.gnome.SessionManager IsInhibited for the idle flag.
    static InhibitQuery gnomeSession();

    // answer is called once, from the event loop, with context alive.
    void ask(const QDBusConnection &bus, QObject *context, int timeoutMilliseconds,
             std::function<void(bool)> answer) const;
};
