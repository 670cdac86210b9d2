// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

class PictureSurface;

// The saver's picture field: shows its picture as large as fits, its shape kept, centred on the
// window's background; or nothing. Like the text fields it takes no input: clicks and moves over
// it are the window's.
//
// A new picture repaints the place of the old one and of the new one, not the whole field: on a
// large screen the bare parts of the field beside a square cover are millions of pixels that
// would be painted and sent to the display again, unchanged. The picture itself is drawn by a
// child as large as the picture, which declares itself opaque while the picture is opaque and
// undimmed, so the window's background is not painted first beneath it. The bare parts of the
// field stay transparent: whatever the window shows there (the background, a field beneath)
// shows through.
class PictureField : public QWidget
{
    Q_OBJECT
public:
    explicit PictureField(QWidget *parent);

    void setPicture(const QImage &picture);
    QImage picture() const { return m_picture; }

    // Dimmed, the picture is drawn at half opacity over the background.
    void setDimmed(bool isDimmed);
    bool isDimmed() const { return m_isDimmed; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class PictureSurface;

    // Gives the child the place and the opacity of the picture as it is now.
    void placeSurface();

    QImage m_picture;
    QImage m_previous; // shown before m_picture, let go once m_release fires
    QTimer m_release;
    bool m_isDimmed = false;
    PictureSurface *m_surface;
};
