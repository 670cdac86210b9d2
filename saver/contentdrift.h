// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>

// Walks a window's content along the drift path (see Drift) while the window shows: one step
// every interval, each announced by moved(). Whoever places the content adds offset() to every
// place; the window itself never moves, so a pointer at rest over it stays at rest.
class ContentDrift : public QObject
{
    Q_OBJECT
public:
    // Between 20 and 30 seconds a step: slow enough that no one sees it move, fast enough that
    // no edge spends an evening on one pixel.
    static constexpr int DefaultInterval = 25000;

    explicit ContentDrift(QObject *parent = nullptr);

    // The time between steps in milliseconds; for tests that can't wait 25 seconds.
    void setInterval(int milliseconds);
    // Drifts within reach of an area of that many pixels, from now on; starts the steps on the
    // first call. The walk goes on where it was, so a new size never starts it over.
    void setArea(QSize area);
    void stop();

    QPoint offset() const { return m_offset; }
    bool isWalking() const { return m_timer.isActive(); }

Q_SIGNALS:
    void moved(QPoint offset);

private:
    void step();

    QTimer m_timer;
    QSize m_reach;
    qint64 m_step = 0;
    QPoint m_offset;
};
