// SPDX-License-Identifier: MIT
#include "picturefield.h"

#include "layout.h"

#include <QPainter>

PictureField::PictureField(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PictureField::setPicture(const QImage &picture)
{
    m_picture = picture;
    update();
}

void PictureField::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(Layout::fitInside(m_picture.size(), rect()), m_picture);
}
