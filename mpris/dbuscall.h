// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <functional>

class QObject;

// A method call on a bus whose answer is waited for in the event loop, never in the caller: a slow
// or hung peer stalls nothing.
namespace DBusCall {

// Sends message on bus and calls answer once, from the event loop, with the reply: the peer's
// answer, or an error message (the peer's error, no answer within timeoutMilliseconds, a bus that
// is not connected). Nothing is called once context is gone. Whether the call may start a service
// is the message's own setting.
void callAsync(const QDBusConnection &bus, const QDBusMessage &message, int timeoutMilliseconds,
               QObject *context, std::function<void(const QDBusMessage &reply)> answer);

// The first value of an answer; invalid for an error or an answer without values.
QVariant firstArgument(const QDBusMessage &reply);

} // namespace DBusCall
