// SPDX-License-Identifier: MIT
#include "inhibitquery.h"

#include "dbuscall.h"
#include "desktopservice.h"

namespace InhibitQuery {

namespace {

void ask(const QDBusConnection &bus, const QDBusMessage &question, QObject *context,
         int timeoutMilliseconds, std::function<void(bool)> answer)
{
    DBusCall::callAsync(bus, question, timeoutMilliseconds, context,
                        [answer = std::move(answer)](const QDBusMessage &reply) {
                            answer(DBusCall::firstArgument(reply).toBool());
                        });
}

} // namespace

void askPowerManagement(const QDBusConnection &bus, QObject *context, int timeoutMilliseconds,
                        std::function<void(bool)> answer)
{
    ask(bus, DesktopService::powerManagement().call(QStringLiteral("HasInhibit")), context,
        timeoutMilliseconds, std::move(answer));
}

void askGnomeSession(const QDBusConnection &bus, QObject *context, int timeoutMilliseconds,
                     std::function<void(bool)> answer)
{
    ask(bus,
        DesktopService::gnomeSession().call(QStringLiteral("IsInhibited"),
                                            { QVariant::fromValue(DesktopService::GnomeIdleFlag) }),
        context, timeoutMilliseconds, std::move(answer));
}

} // namespace InhibitQuery
