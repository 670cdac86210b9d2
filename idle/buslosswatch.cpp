// SPDX-License-Identifier: MIT
#include "buslosswatch.h"

BusLossWatch::BusLossWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent)
{
    // Nothing is subscribed for a bus that is not connected, so lost() never comes for it.
    if (bus.isConnected())
        bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                    QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                    this, SLOT(onDisconnected()));
}

void BusLossWatch::onDisconnected()
{
    Q_EMIT lost();
}
