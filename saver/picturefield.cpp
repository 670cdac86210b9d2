// SPDX-License-Identifier: MIT
#include "picturefield.h"

#include "layout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include <utility>

PictureField::PictureField(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {

// Holds a picture until the event is delivered (no one handles it) and deleted.
class ReleaseEvent : public QEvent
{
public:
    explicit ReleaseEvent(QImage picture)
        : QEvent(QEvent::User)
        , m_picture(std::move(picture))
    { }

private:
    QImage m_picture;
};

} // namespace

void PictureField::setPicture(const QImage &picture)
{
    QImage previous = std::exchange(m_picture, picture);
    update();
    // The picture shown until now is let go after the paint that replaces it: freeing a large one
    // (unmapping its memory) takes a while, better spent once the new one is on screen. The paint
    // comes from a posted event of low priority, and posted events of one priority keep their
    // order.
    if (!previous.isNull())
        QCoreApplication::postEvent(this, new ReleaseEvent(std::move(previous)),
                                    Qt::LowEventPriority);
}

void PictureField::setDimmed(bool isDimmed)
{
    if (isDimmed == m_isDimmed)
        return;
    m_isDimmed = isDimmed;
    update();
}

void PictureField::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_isDimmed)
        painter.setOpacity(0.5);
    painter.drawImage(Layout::fitInside(m_picture.size(), rect()), m_picture);
}
