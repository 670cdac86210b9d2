// SPDX-License-Identifier: MIT
#include "blankinghold.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcIdle)

namespace {

const QString Reason = QStringLiteral("Velorin shows what is playing");

// Builds a call to GNOME's session manager, whose name, path and interface are the same string.
QDBusMessage gnomeCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.gnome.SessionManager"),
                                          QStringLiteral("/org/gnome/SessionManager"),
                                          QStringLiteral("org.gnome.SessionManager"), method);
}

QDBusMessage freeDesktopCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

} // namespace

BlankingHold::BlankingHold(const QDBusConnection &bus, Desktop desktop, int callTimeoutMilliseconds,
                           QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_desktop(desktop)
    , m_callTimeout(callTimeoutMilliseconds)
{ }

BlankingHold::~BlankingHold()
{
    if (m_cookie != 0)
        takeBack(m_cookie);
}

void BlankingHold::hold()
{
    m_wantsHold = true;
    // m_wantsHold is set first, so a reply to a request already under way keeps its cookie.
    if (m_isAsking || m_cookie != 0 || !m_bus.isConnected())
        return;
    QDBusMessage call;
    if (m_desktop == Desktop::Gnome) {
        // The idle flag (8): the session is not marked idle, so it neither blanks nor locks.
        constexpr uint IdleFlag = 8;
        call = gnomeCall(QStringLiteral("Inhibit"));
        // GNOME's Inhibit takes an application id, a toplevel window id (0 here), a reason and
        // flags.
        call << QStringLiteral("velorin-idle") << 0u << Reason << IdleFlag;
    } else {
        call = freeDesktopCall(QStringLiteral("Inhibit"));
        call << QStringLiteral("velorin-idle") << Reason;
    }
    // The call never starts the service, so a desktop without it answers with an error.
    call.setAutoStartService(false);
    m_isAsking = true;
    // The watcher is a child of this object, so it goes with it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // deleteLater, since the watcher is still emitting finished.
        watcher->deleteLater();
        m_isAsking = false;
        const QDBusMessage reply = watcher->reply();
        // On an error or an empty reply m_cookie stays 0, so a later hold() asks again.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCWarning(lcIdle, "cannot hold off blanking: %s", qPrintable(reply.errorMessage()));
            return;
        }
        const uint cookie = reply.arguments().constFirst().toUInt();
        // A release() that came while the request was under way takes the new cookie back at once.
        if (m_wantsHold)
            m_cookie = cookie;
        else
            takeBack(cookie);
    });
}

void BlankingHold::release()
{
    m_wantsHold = false;
    if (m_cookie != 0) {
        takeBack(m_cookie);
        // Reset so that the next hold() asks the desktop anew.
        m_cookie = 0;
    }
}

void BlankingHold::takeBack(uint cookie)
{
    // The method is spelt Uninhibit on GNOME and UnInhibit on the screen saver.
    QDBusMessage call = m_desktop == Desktop::Gnome ? gnomeCall(QStringLiteral("Uninhibit"))
                                                    : freeDesktopCall(QStringLiteral("UnInhibit"));
    call << cookie;
    call.setAutoStartService(false);
    // No answer is needed: a hold the desktop no longer knows is as good as taken back.
    m_bus.send(call);
}
