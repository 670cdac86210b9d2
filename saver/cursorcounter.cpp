// SPDX-License-Identifier: MIT
#include "cursorcounter.h"

#include <QWidget>

CursorCounter::CursorCounter(QWidget *window)
    : m_window(window)
{ }

int CursorCounter::ShowCursor(bool show)
{
    m_count += show ? 1 : -1;
    // Hidden only below zero: from 0, ShowCursor(false) gives -1 and blanks it, and
    // ShowCursor(true) back to 0 restores it.
    if (m_count < 0)
        m_window->setCursor(Qt::BlankCursor);
    else
        m_window->unsetCursor();
    return m_count;
}
