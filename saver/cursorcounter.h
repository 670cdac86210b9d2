// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// The cursor display counter of one window: ShowCursor(false) decrements it, ShowCursor(true)
// increments it, and the cursor is hidden over the window while the counter is below zero.
//
// It sets the window's own cursor rather than an application-wide override, so whatever the
// count when the window goes away, the pointer is back for every other window.
class CursorCounter
{
public:
    explicit CursorCounter(QWidget *window);

    // Returns the new count.
    int ShowCursor(bool show);
    int count() const { return m_count; }

private:
    QWidget *m_window;
    int m_count = 0;
};
