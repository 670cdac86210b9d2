// SPDX-License-Identifier: MIT
#include "picturefield.h"

#include "layout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include <utility>

namespace {

// How long the picture shown before lives on past the paint of the new one, in milliseconds.
constexpr int ReleaseDelay = 50;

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

// Draws the field's picture over the whole of its own rectangle, which the field keeps to the
// picture's place.
class PictureSurface : public QWidget
{
public:
    explicit PictureSurface(PictureField *field)
        : QWidget(field)
        , m_field(field)
    {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QImage &picture = m_field->m_picture;
        if (picture.isNull())
            return;
        QPainter painter(this);
        // Smooth only matters for a picture decoded for another size (the field has been
        // resized since): one of the field's own size is copied as it is.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_field->m_isDimmed)
            painter.setOpacity(0.5);
        painter.drawImage(rect(), picture);
    }

private:
    PictureField *m_field;
};

PictureField::PictureField(QWidget *parent)
    : QWidget(parent)
    , m_surface(new PictureSurface(this))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_surface->hide();
    m_release.setSingleShot(true);
    m_release.setInterval(ReleaseDelay);
    connect(&m_release, &QTimer::timeout, this, [this] { m_previous = QImage(); });
}

void PictureField::setPicture(const QImage &picture)
{
    QImage previous = std::exchange(m_picture, picture);
    const QRect before = m_surface->geometry();
    placeSurface();
    // Moving or resizing the child repaints what it leaves and what it takes; a picture of the
    // same place needs its own repaint.
    if (m_surface->geometry() == before)
        m_surface->update();
    if (previous.isNull())
        return;
    // The picture shown until now is let go a moment after the paint that replaces it: freeing a
    // large one (unmapping its memory, its pages going back to the system) takes a millisecond or
    // more, which right after the paint would take the processor from the display server while
    // it puts the new picture on screen. A picture that comes within that moment (a key held on
    // "next") sends the one kept before it off right after its own paint, so that no more than
    // two wait: that paint comes from a posted event of low priority, and posted events of one
    // priority keep their order.
    if (!m_previous.isNull())
        QCoreApplication::postEvent(this, new ReleaseEvent(std::exchange(m_previous, QImage())),
                                    Qt::LowEventPriority);
    m_previous = std::move(previous);
    m_release.start();
}

void PictureField::setDimmed(bool isDimmed)
{
    if (isDimmed == m_isDimmed)
        return;
    m_isDimmed = isDimmed;
    placeSurface();
    m_surface->update();
}

void PictureField::resizeEvent(QResizeEvent *event)
{
    placeSurface();
    QWidget::resizeEvent(event);
}

void PictureField::placeSurface()
{
    if (m_picture.isNull()) {
        m_surface->hide();
        return;
    }
    const QRect place = Layout::fitInside(m_picture.size(), rect());
    // Opaque, the window's background is not painted beneath the picture: a picture without
    // transparent parts, undimmed and copied at its own size, covers every pixel of the child.
    // Anything else is drawn over the background.
    const bool isOpaque
        = !m_isDimmed && !m_picture.hasAlphaChannel() && place.size() == m_picture.size();
    if (m_surface->testAttribute(Qt::WA_OpaquePaintEvent) != isOpaque)
        m_surface->setAttribute(Qt::WA_OpaquePaintEvent, isOpaque);
    m_surface->setGeometry(place);
    m_surface->show();
}
