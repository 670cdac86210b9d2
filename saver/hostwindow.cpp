// SPDX-License-Identifier: MIT
#include "hostwindow.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Null when there is no application or the platform is not X11, since nativeInterface then yields
// nothing.
xcb_connection_t *connection()
{
    const auto *x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}

HostWindow::HostWindow(quint32 windowId, QObject *parent)
    : QObject(parent)
    , m_windowId(windowId)
{
    xcb_connection_t *c = connection();
    if (!c)
        return;
    // Selected before the size is read: a resize in between is then reported, not lost.
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Sets this client's own event mask on the foreign window; structure events carry both the
    // configure and the destroy notices handled below.
    xcb_change_window_attributes(c, windowId, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t *error = nullptr;
    xcb_get_geometry_reply_t *geometry
        = xcb_get_geometry_reply(c, xcb_get_geometry(c, windowId), &error);
    // The error, if any, is only freed; a null reply leaves m_size empty and installs no filter,
    // so isValid() stays false and no signal ever comes.
    std::free(error);
    if (!geometry)
        return;
    m_size = QSize(geometry->width, geometry->height);
    std::free(geometry);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

HostWindow::~HostWindow()
{
    // Guarded because the application may already be gone when this object is destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool HostWindow::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client; masking it lets such synthetic notices
    // count too.
    switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = static_cast<const xcb_configure_notify_event_t *>(message);
        if (configure->window != m_windowId)
            return false;
        const QSize size(configure->width, configure->height);
        // A repeated or empty size is ignored, so isValid() never turns false after a resize.
        if (size != m_size && !size.isEmpty()) {
            m_size = size;
            Q_EMIT resized(size);
        }
        return false;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroy = static_cast<const xcb_destroy_notify_event_t *>(message);
        if (destroy->window == m_windowId)
            Q_EMIT windowDestroyed();
        return false;
    }
    default:
        return false;
    }
}
