// SPDX-License-Identifier: MIT
#include "desktopservice.h"

// The three strings go in the order service, path and interface, as call() passes them on.
DesktopService DesktopService::gnomeSession()
{
    return { QStringLiteral("org.gnome.SessionManager"),
             QStringLiteral("/org/gnome/SessionManager"),
             QStringLiteral("org.gnome.SessionManager") };
}

DesktopService DesktopService::screenSaver()
{
    return { QStringLiteral("org.freedesktop.ScreenSaver"),
             QStringLiteral("/org/freedesktop/ScreenSaver"),
             QStringLiteral("org.freedesktop.ScreenSaver") };
}

DesktopService DesktopService::mateScreenSaver()
{
    return { QStringLiteral("org.mate.ScreenSaver"), QStringLiteral("/org/mate/ScreenSaver"),
             QStringLiteral("org.mate.ScreenSaver") };
}

DesktopService DesktopService::powerManagement()
{
    return { QStringLiteral("org.freedesktop.PowerManagement"),
             QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
             QStringLiteral("org.freedesktop.PowerManagement.Inhibit") };
}

QDBusMessage DesktopService::call(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Without auto-start, a name nobody owns gets an error reply and is never activated;
    // DesktopBlankingHold reads that error as its cue to try the next service.
    message.setAutoStartService(false);
    return message;
}
