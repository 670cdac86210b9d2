// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSize>

// A window that a screen-saver host owns, as the X server sees it: its size, which Qt does not
// know for a foreign window (it reports 0x0), and its changes.
//
// Watching it selects the structure events of that window on this program's own connection;
// event masks are per client, so the host's own selection on its window is untouched. Works on
// the X11 platform only; elsewhere nothing is valid.
class HostWindow : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Asks the X server for the window's size and starts watching it. Needs the application.
    explicit HostWindow(quint32 windowId, QObject *parent = nullptr);
    ~HostWindow() override;

    // False when there is no such window (or no X11 connection): then size() is empty.
    bool isValid() const { return !m_size.isEmpty(); }
    QSize size() const { return m_size; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    void resized(QSize size);
    // The host destroyed its window: there is nothing left to draw into.
    void windowDestroyed();

private:
    quint32 m_windowId;
    QSize m_size;
};
