// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <optional>

// A player's position between readings: MPRIS players announce no position changes while they
// play, so the bridge reads the position now and then and interpolates with the playback rate.
// Pure: every call says what time it is (milliseconds on a monotonic clock), so tests bring their
// own.
class PositionClock
{
public:
    // A fresh reading: the player was at position (microseconds) at time now.
    void setReading(qint64 position, qint64 now);
    // Playing or not from now on; the position so far is kept.
    void setRunning(bool isRunning, qint64 now);
    // The playback rate from now on (1.0 normal; 0 or less, or not a number, counts as 1.0 as
    // players that announce no rate mean).
    void setRate(double rate, qint64 now);
    // The item's length, which the position never passes; nothing: no bound.
    void setLength(std::optional<qint64> length) { m_length = length; }

    // Microseconds into the item at time now: the last reading, plus while running the time
    // since then times the rate; never below 0 nor past the length.
    qint64 position(qint64 now) const;
    bool isRunning() const { return m_isRunning; }

private:
    void anchor(qint64 now);

    qint64 m_position = 0;
    qint64 m_readAt = 0;
    double m_rate = 1.0;
    bool m_isRunning = false;
    std::optional<qint64> m_length;
};
