// SPDX-License-Identifier: MIT
#include "x11idlemonitor.h"

#include <QSocketNotifier>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

X11IdleMonitor::X11IdleMonitor(const QString &display, const QDBusConnection &bus,
                               int callTimeoutMilliseconds, QObject *parent)
    : IdleMonitor(parent)
    , m_display(display)
    , m_inhibitQuery(bus, { InhibitQuery::powerManagement(), InhibitQuery::gnomeSession() },
                     callTimeoutMilliseconds)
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
    // Nothing is asked for but the idle time, yet the socket turns readable when the server
    // closes it: a lost server is seen then, not at the next read.
    auto *socket
        = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(socket, &QSocketNotifier::activated, this, [this, socket] {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
        if (xcb_connection_has_error(m_connection)) {
            socket->setEnabled(false);
            lose();
        }
    });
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
        lose();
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

void X11IdleMonitor::lose()
{
    m_timer.stop();
    if (!m_hasFailed) {
        m_hasFailed = true;
        Q_EMIT failed(QStringLiteral("lost the X display"));
    }
}

void X11IdleMonitor::askInhibited(std::function<void(bool)> answer)
{
    m_inhibitQuery.ask(std::move(answer));
}
