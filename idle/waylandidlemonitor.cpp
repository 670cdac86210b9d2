// SPDX-License-Identifier: MIT
#include "waylandidlemonitor.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

namespace {

// Every listener gets this monitor back as its data pointer, as passed to the add_listener calls
// in start().
WaylandIdleMonitor *monitorOf(void *data)
{
    return static_cast<WaylandIdleMonitor *>(data);
}

// Only announced globals matter; the second entry, for removed globals, does nothing.
const wl_registry_listener RegistryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        monitorOf(data)->announce(registry, name, interface, version);
    },
    [](void *, wl_registry *, uint32_t) {},
};

// The first event (idled) sets idle and the second (resumed) clears it; the KDE timeout's pair
// below is ordered the same way.
const ext_idle_notification_v1_listener NotificationListener = {
    [](void *data, ext_idle_notification_v1 *) { monitorOf(data)->setIdle(true); },
    [](void *data, ext_idle_notification_v1 *) { monitorOf(data)->setIdle(false); },
};

const org_kde_kwin_idle_timeout_listener KdeTimeoutListener = {
    [](void *data, org_kde_kwin_idle_timeout *) { monitorOf(data)->setIdle(true); },
    [](void *data, org_kde_kwin_idle_timeout *) { monitorOf(data)->setIdle(false); },
};

} // namespace

WaylandIdleMonitor::WaylandIdleMonitor(const QDBusConnection &bus, int callTimeoutMilliseconds,
                                       QObject *parent)
    : IdleMonitor(parent)
    , m_inhibitQuery(bus, { InhibitQuery::powerManagement(), InhibitQuery::gnomeSession() },
                     callTimeoutMilliseconds)
{ }

WaylandIdleMonitor::~WaylandIdleMonitor()
{
    // The socket notifier goes first, before the display that owns its descriptor is disconnected.
    // Protocol objects are destroyed before the seat and registry they came from. The display goes
    // last, after a final flush.
    delete m_socket;
    if (m_notification)
        ext_idle_notification_v1_destroy(m_notification);
    if (m_notifier)
        ext_idle_notifier_v1_destroy(m_notifier);
    if (m_kdeTimeout)
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
    if (m_kdeIdle)
        org_kde_kwin_idle_destroy(m_kdeIdle);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
}

QString WaylandIdleMonitor::name() const
{
    // start() drops m_kdeIdle when ext-idle-notify-v1 is offered, so after it succeeds only the
    // protocol in use is named.
    if (m_notifier)
        return QStringLiteral("Wayland (ext-idle-notify-v1)");
    if (m_kdeIdle)
        return QStringLiteral("Wayland (org_kde_kwin_idle)");
    return QStringLiteral("Wayland");
}

void WaylandIdleMonitor::announce(wl_registry *registry, quint32 name, const char *interface,
                                  quint32 version)
{
    Q_UNUSED(version);
    // Version 1 of each is all that is used; the first seat stands for the session's input.
    if (!m_seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
        m_notifier = static_cast<ext_idle_notifier_v1 *>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
        m_kdeIdle = static_cast<org_kde_kwin_idle *>(
            wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
}

QString WaylandIdleMonitor::start(int afterMilliseconds)
{
    // A null name lets libwayland take the display from WAYLAND_DISPLAY.
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return QStringLiteral("cannot connect to the Wayland compositor %1")
            .arg(qEnvironmentVariable("WAYLAND_DISPLAY"));
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &RegistryListener, this);
    // The roundtrip returns once the compositor has sent its globals through announce(), so the
    // checks below see all of them.
    if (wl_display_roundtrip(m_display) < 0)
        return QStringLiteral("the Wayland compositor closed the connection");
    if (!m_seat)
        return QStringLiteral("the Wayland compositor offers no seat");
    if (m_notifier) {
        // ext-idle-notify-v1 is preferred. The KDE global is released at once, so name() and the
        // destructor only see the protocol in use.
        if (m_kdeIdle) {
            org_kde_kwin_idle_destroy(m_kdeIdle);
            m_kdeIdle = nullptr;
        }
        m_notification = ext_idle_notifier_v1_get_idle_notification(
            m_notifier, quint32(afterMilliseconds), m_seat);
        ext_idle_notification_v1_add_listener(m_notification, &NotificationListener, this);
    } else if (m_kdeIdle) {
        m_kdeTimeout
            = org_kde_kwin_idle_get_idle_timeout(m_kdeIdle, m_seat, quint32(afterMilliseconds));
        org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &KdeTimeoutListener, this);
    } else {
        return QStringLiteral(
            "the Wayland compositor offers no idle protocol (ext-idle-notify-v1 or "
            "org_kde_kwin_idle)");
    }
    // The requests just made go out now rather than at the first aboutToBlock.
    flush();
    // dispatch() runs whenever the compositor has written to the display's descriptor.
    m_socket = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_socket, &QSocketNotifier::activated, this, &WaylandIdleMonitor::dispatch);
    // Requests made while handling other events go out before the loop sleeps.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &WaylandIdleMonitor::flush);
    // An empty string means success; each failure above returns a message instead. Objects created
    // before an early return are freed by the destructor.
    return {};
}

void WaylandIdleMonitor::dispatch()
{
    // After a failure the display is neither read nor flushed again, and failed() has been emitted
    // once.
    if (m_hasFailed)
        return;
    // The socket is readable, so this reads without blocking, then runs the listeners.
    if (wl_display_dispatch(m_display) < 0) {
        m_hasFailed = true;
        // Disabling the notifier keeps a dead socket from firing again and again.
        m_socket->setEnabled(false);
        Q_EMIT failed(QStringLiteral("lost the Wayland compositor: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void WaylandIdleMonitor::flush()
{
    if (m_display && !m_hasFailed)
        wl_display_flush(m_display);
}

void WaylandIdleMonitor::setIdle(bool isIdle)
{
    // Repeated events are dropped, so idleChanged fires only on real transitions.
    if (isIdle == m_isIdle)
        return;
    m_isIdle = isIdle;
    Q_EMIT idleChanged(isIdle);
}

void WaylandIdleMonitor::askInhibited(std::function<void(bool)> answer)
{
    // The query asks the D-Bus inhibitor services given in the constructor; the result reaches the
    // caller through answer.
    m_inhibitQuery.ask(std::move(answer));
}
