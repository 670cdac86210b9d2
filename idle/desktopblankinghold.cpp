// SPDX-License-Identifier: MIT
#include "desktopblankinghold.h"

#include "dbuscall.h"
#include "desktopservice.h"
#include "idlelog.h"

namespace {

const QString Program = QStringLiteral("velorin-idle");
const QString Reason = QStringLiteral("Velorin shows what is playing");

} // namespace

DesktopBlankingHold::DesktopBlankingHold(const QDBusConnection &bus, Desktop desktop,
                                         int callTimeoutMilliseconds, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_desktop(desktop)
    , m_callTimeout(callTimeoutMilliseconds)
{ }

DesktopBlankingHold::~DesktopBlankingHold()
{
    if (m_cookie != 0)
        takeBack(m_cookie);
}

void DesktopBlankingHold::hold()
{
    m_wantsHold = true;
    if (m_isAsking || m_cookie != 0 || !m_bus.isConnected())
        return;
    const QDBusMessage call = m_desktop == Desktop::Gnome
        ? DesktopService::gnomeSession().call(
            QStringLiteral("Inhibit"),
            { Program, 0u, Reason, QVariant::fromValue(DesktopService::GnomeIdleFlag) })
        : DesktopService::screenSaver().call(QStringLiteral("Inhibit"), { Program, Reason });
    m_isAsking = true;
    DBusCall::callAsync(m_bus, call, m_callTimeout, this, [this](const QDBusMessage &reply) {
        m_isAsking = false;
        const QVariant cookie = DBusCall::firstArgument(reply);
        if (!cookie.isValid()) {
            qCWarning(lcIdle, "cannot hold off blanking: %s", qPrintable(reply.errorMessage()));
            return;
        }
        if (m_wantsHold)
            m_cookie = cookie.toUInt();
        else
            takeBack(cookie.toUInt());
    });
}

void DesktopBlankingHold::release()
{
    m_wantsHold = false;
    if (m_cookie != 0) {
        takeBack(m_cookie);
        m_cookie = 0;
    }
}

void DesktopBlankingHold::takeBack(uint cookie)
{
    const QDBusMessage call = m_desktop == Desktop::Gnome
        ? DesktopService::gnomeSession().call(QStringLiteral("Uninhibit"), { cookie })
        : DesktopService::screenSaver().call(QStringLiteral("UnInhibit"), { cookie });
    // No answer is needed: a hold the desktop no longer knows is as good as taken back.
    m_bus.send(call);
}
