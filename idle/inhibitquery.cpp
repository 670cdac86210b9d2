// SPDX-License-Identifier: MIT
#include "inhibitquery.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

InhibitQuery InhibitQuery::powerManagement()
{
    return { QStringLiteral("org.freedesktop.PowerManagement"),
             QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
             QStringLiteral("org.freedesktop.PowerManagement.Inhibit"),
             QStringLiteral("HasInhibit"),
             {} };
}

InhibitQuery InhibitQuery::gnomeSession()
{
    // The flags GNOME's session manager takes: 8 is "idle" (the session being marked idle).
    constexpr uint IdleFlag = 8;
    return { QStringLiteral("org.gnome.SessionManager"),
             QStringLiteral("/org/gnome/SessionManager"),
             QStringLiteral("org.gnome.SessionManager"),
             QStringLiteral("IsInhibited"),
             { QVariant::fromValue(IdleFlag) } };
}

void InhibitQuery::ask(const QDBusConnection &bus, QObject *context, int timeoutMilliseconds,
                       std::function<void(bool)> answer) const
{
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [answer] { answer(false); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    // Asking must never be what starts a desktop's service.
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMilliseconds), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, answer] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        answer(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               && reply.arguments().constFirst().toBool());
    });
}
