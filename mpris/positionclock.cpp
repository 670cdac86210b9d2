// SPDX-License-Identifier: MIT
#include "positionclock.h"

#include <algorithm>
#include <cmath>

void PositionClock::setReading(qint64 position, qint64 now)
{
    // The reading replaces the anchor outright, without folding in time elapsed since the last
    // one.
    m_position = position;
    m_readAt = now;
}

void PositionClock::setRunning(bool isRunning, qint64 now)
{
    // The position so far is folded in under the old running state before the state changes.
    anchor(now);
    m_isRunning = isRunning;
}

void PositionClock::setRate(double rate, qint64 now)
{
    anchor(now);
    m_rate = (std::isfinite(rate) && rate > 0) ? rate : 1.0;
}

void PositionClock::anchor(qint64 now)
{
    // The elapsed time is folded in at the old rate first, so a new rate applies only from now on.
    m_position = position(now);
    m_readAt = now;
}

qint64 PositionClock::position(qint64 now) const
{
    double at = double(m_position);
    if (m_isRunning && now > m_readAt)
        at += double(now - m_readAt) * 1000.0 * m_rate;
    at = std::max(at, 0.0);
    if (m_length)
        at = std::min(at, double(*m_length));
    // The cap stays below the qint64 maximum, so the conversion cannot overflow.
    return qint64(std::min(at, 9.2e18));
}
