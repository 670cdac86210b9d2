// SPDX-License-Identifier: MIT
#include "colourswatch.h"

#include "colour.h"

#include <QGuiApplication>
#include <QPainter>

ColourSwatch::ColourSwatch(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ColourSwatch::setColour(qint32 colour)
{
    m_colour = colour;
    update();
}

QColor ColourSwatch::shownColour() const
{
    // Resolved in the application's palette, as the saver resolves it, not in the swatch's own
    // palette, which a style or a parent may have altered.
    return Colour::resolve(m_colour);
}

void ColourSwatch::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.fillRect(rect(), shownColour());
    }
    // The border goes over the fill.
    QFrame::paintEvent(event);
}
