// SPDX-License-Identifier: MIT
#include "x11idlemonitor.h"

#include "inhibitquery.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

X11IdleMonitor::X11IdleMonitor(const QString &display, const QDBusConnection &bus,
                               int callTimeoutMilliseconds, QObject *parent)
    : IdleMonitor(parent)
    , m_display(display)
    , m_bus(bus)
    , m_callTimeout(callTimeoutMilliseconds)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &X11IdleMonitor::read);
}

X11IdleMonitor::~X11IdleMonitor()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

QString X11IdleMonitor::start(int afterMilliseconds)
{
    m_after = afterMilliseconds;
    const QByteArray display = m_display.toLocal8Bit();
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no session to watch: neither WAYLAND_DISPLAY nor DISPLAY is set");
    int screenNumber = 0;
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        const char *shown = display.isEmpty() ? std::getenv("DISPLAY") : display.constData();
        return QStringLiteral("cannot connect to the X display %1")
            .arg(QString::fromLocal8Bit(shown ? shown : ""));
    }
    const xcb_query_extension_reply_t *extension
        = xcb_get_extension_data(m_connection, &xcb_screensaver_id);
    if (!extension || !extension->present)
        return QStringLiteral("the X server has no screen-saver extension (MIT-SCREEN-SAVER)");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return QStringLiteral("the X display has no screen %1").arg(screenNumber);
    m_root = screens.data->root;
    read();
    return {};
}

void X11IdleMonitor::read()
{
    xcb_screensaver_query_info_cookie_t cookie = xcb_screensaver_query_info(m_connection, m_root);
    // The server answers at once; a blocking round trip of a few microseconds every half second
    // costs less than an event source of its own.
    xcb_screensaver_query_info_reply_t *reply
        = xcb_screensaver_query_info_reply(m_connection, cookie, nullptr);
    if (!reply) {
        m_timer.stop();
        Q_EMIT failed(QStringLiteral("lost the X display"));
        return;
    }
    const qint64 idle = reply->ms_since_user_input;
    std::free(reply);

    const bool isIdle = idle >= m_after;
    if (isIdle) {
        m_timer.start(PollMilliseconds);
    } else {
        // Wake when the threshold would be reached, unless input comes first: then the next read
        // finds less idle time and waits again.
        m_timer.start(int(std::clamp<qint64>(m_after - idle, 10, m_after)));
    }
    if (isIdle != m_isIdle) {
        m_isIdle = isIdle;
        Q_EMIT idleChanged(isIdle);
    }
}

void X11IdleMonitor::askInhibited(std::function<void(bool)> answer)
{
    InhibitQuery::askPowerManagement(m_bus, this, m_callTimeout, std::move(answer));
}
