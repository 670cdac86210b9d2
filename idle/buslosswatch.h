// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells when a bus connection is lost (the bus daemon ended or restarted): from then on no player,
// inhibitor or screen saver can be heard, and what was last heard of them is stale.
class BusLossWatch : public QObject
{
    Q_OBJECT
public:
    // Nothing is told of a bus that is not connected now.
    explicit BusLossWatch(QDBusConnection bus, QObject *parent = nullptr);

Q_SIGNALS:
    void lost();

private Q_SLOTS:
    // The bus library's own signal on its local path when the connection closes; QtDBus connects
    // bus signals only through string-named slots.
    void onDisconnected();
};
