// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

// The saver's picture field: shows its picture as large as fits, its shape kept, centred on the
// window's background; or nothing. Like the text fields it takes no input: clicks and moves over
// it are the window's.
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
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
    bool m_isDimmed = false;
};
