// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

// The saver's picture field: shows its picture stretched to fill the whole field, or nothing.
// Like the text fields it takes no input and lets none through to the window.
class PictureField : public QWidget
{
    Q_OBJECT
public:
    explicit PictureField(QWidget *parent);

    void setPicture(const QImage &picture);
    QImage picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
};
