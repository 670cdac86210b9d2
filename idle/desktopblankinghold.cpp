// SPDX-License-Identifier: MIT
#include "desktopblankinghold.h"

#include "dbuscall.h"
#include "idlelog.h"

#include <QDBusError>

#include <cstdlib>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace {

const QString Program = QStringLiteral("velorin-idle");
const QString Reason = QStringLiteral("Velorin shows what is playing");

} // namespace

// The services are tried in list order: GNOME asks its session manager alone, other desktops the
// freedesktop screen saver and then MATE's.
DesktopBlankingHold::DesktopBlankingHold(const QDBusConnection &bus, Desktop desktop,
                                         int callTimeoutMilliseconds, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_callTimeout(callTimeoutMilliseconds)
    , m_services(desktop == Desktop::Gnome
                     ? QList<DesktopService> { DesktopService::gnomeSession() }
                     : QList<DesktopService> { DesktopService::screenSaver(),
                                               DesktopService::mateScreenSaver() })
{ }

DesktopBlankingHold::~DesktopBlankingHold()
{
    takeBack();
}

void DesktopBlankingHold::hold()
{
    m_wantsHold = true;
    // Nothing is asked while a request is under way, or while a service or the X server already
    // holds.
    if (m_isAsking || m_holder >= 0 || m_x)
        return;
    ask(0);
}

void DesktopBlankingHold::ask(qsizetype index)
{
    // Past the last service, or with no bus, the X server is the last resort: with two services,
    // index 2 goes to holdX().
    if (index == m_services.size() || !m_bus.isConnected()) {
        holdX();
        return;
    }
    const DesktopService &service = m_services.at(index);
    // Chosen by the service name: GNOME's Inhibit takes four arguments with the idle flag, the
    // screen savers' takes two.
    const QDBusMessage call = service.service == DesktopService::gnomeSession().service
        ? service.call(QStringLiteral("Inhibit"),
                       { Program, 0u, Reason, QVariant::fromValue(DesktopService::GnomeIdleFlag) })
        : service.call(QStringLiteral("Inhibit"), { Program, Reason });
    m_isAsking = true;
    DBusCall::callAsync(m_bus, call, m_callTimeout, this, [this, index](const QDBusMessage &reply) {
        m_isAsking = false;
        const QVariant cookie = DBusCall::firstArgument(reply);
        if (!cookie.isValid()) {
            // A desktop without this service may have the next one. The bus says "no owner" for
            // a call that may not start the service.
            if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
                || QDBusError(reply).type() == QDBusError::ServiceUnknown) {
                // Only while the hold is still wanted: after a release() neither the next service
                // nor the X server is tried.
                if (m_wantsHold)
                    ask(index + 1);
                return;
            }
            cannotHold(reply.errorMessage());
            return;
        }
        // The cookie is stored even when the hold is no longer wanted, so that takeBack() sends it
        // to the service that gave it and then clears both.
        m_holder = index;
        m_cookie = cookie.toUInt();
        if (!m_wantsHold)
            takeBack();
    });
}

void DesktopBlankingHold::holdX()
{
    // Only where the session is X11: a Wayland session's X server (Xwayland) blanks nothing.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return cannotHold(QStringLiteral("the desktop offers no screen saver service on the "
                                         "session bus"));
    // A null display name makes xcb use DISPLAY; the connection stays open, since it is the hold
    // itself.
    m_x = xcb_connect(nullptr, nullptr);
    xcb_generic_error_t *error = nullptr;
    if (!xcb_connection_has_error(m_x))
        error = xcb_request_check(m_x, xcb_screensaver_suspend_checked(m_x, 1));
    if (xcb_connection_has_error(m_x) || error) {
        // std::free does nothing with a null error, as when the connection itself failed.
        std::free(error);
        xcb_disconnect(m_x);
        m_x = nullptr;
        return cannotHold(QStringLiteral("no screen saver service on the session bus, and the X "
                                         "server refused to suspend its screen saver"));
    }
}

void DesktopBlankingHold::cannotHold(const QString &reason)
{
    // The warning is logged once per object, though a later hold() may try every service again.
    if (m_hasSaidCannot)
        return;
    m_hasSaidCannot = true;
    qCWarning(lcIdle, "cannot hold off blanking: %s; the desktop may blank while the saver shows",
              qPrintable(reason));
}

void DesktopBlankingHold::release()
{
    m_wantsHold = false;
    takeBack();
}

void DesktopBlankingHold::takeBack()
{
    if (m_x) {
        // The server resumes its timers when the client that suspended them goes.
        xcb_disconnect(m_x);
        m_x = nullptr;
    }
    // No service holds, either because none gave a cookie or because a request is still under way;
    // its callback takes that one back.
    if (m_holder < 0)
        return;
    const DesktopService &service = m_services.at(m_holder);
    const QDBusMessage call = service.service == DesktopService::gnomeSession().service
        ? service.call(QStringLiteral("Uninhibit"), { m_cookie })
        : service.call(QStringLiteral("UnInhibit"), { m_cookie });
    // No answer is needed: a hold the desktop no longer knows is as good as taken back.
    m_bus.send(call);
    // Cleared so that the next hold() starts again from the first service.
    m_holder = -1;
    m_cookie = 0;
}
