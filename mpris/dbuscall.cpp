// SPDX-License-Identifier: MIT
#include "dbuscall.h"

#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QTimer>

namespace DBusCall {

void callAsync(const QDBusConnection &bus, const QDBusMessage &message, int timeoutMilliseconds,
               QObject *context, std::function<void(const QDBusMessage &reply)> answer)
{
    // A watcher never reports the null call that a connection without a bus gives.
    if (!bus.isConnected()) {
        // A zero-delay timer on context means the error is still delivered from the event loop,
        // never inside callAsync, and not at all if context is gone first.
        QTimer::singleShot(0, context, [answer = std::move(answer)] {
            answer(QDBusMessage::createError(QDBusError::Disconnected,
                                             QStringLiteral("not connected to a bus")));
        });
        return;
    }
    auto *watcher
        = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMilliseconds), context);
    // The watcher is a child of context, so it and its connection go with context. It is deleted
    // later because it is emitting, and its reply is read before then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answer = std::move(answer)] {
                         watcher->deleteLater();
                         answer(watcher->reply());
                     });
}

QVariant firstArgument(const QDBusMessage &reply)
{
    // An error, or an answer with no values, gives an invalid QVariant.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

} // namespace DBusCall
