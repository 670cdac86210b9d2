// SPDX-License-Identifier: MIT
#include "contentdrift.h"

#include "drift.h"

ContentDrift::ContentDrift(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(DefaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &ContentDrift::step);
}

void ContentDrift::setInterval(int milliseconds)
{
    m_timer.setInterval(milliseconds);
}

void ContentDrift::setArea(QSize area)
{
    m_reach = Drift::reach(area);
    // Recomputed for the current step under the new reach without emitting moved(), so whoever
    // changes the area reads offset() itself afterwards.
    m_offset = Drift::offset(m_step, m_reach);
    if (!m_timer.isActive())
        m_timer.start();
}

void ContentDrift::stop()
{
    m_timer.stop();
}

void ContentDrift::step()
{
    ++m_step;
    const QPoint next = Drift::offset(m_step, m_reach);
    // An unchanged offset emits nothing, so moved() reports only real changes.
    if (next == m_offset)
        return;
    m_offset = next;
    Q_EMIT moved(m_offset);
}
