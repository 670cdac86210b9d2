// SPDX-License-Identifier: MIT
#pragma once

#include <QFrame>

// A colour swatch: a square with the default sunken border, filled opaquely with its colour.
//
// It keeps the colour value as the settings store does (see Colour), so a system colour stays a
// system colour until another is chosen; what it shows is the colour that value resolves to in
// the application's palette at the moment it paints, so a change of the desktop's colours shows.
class ColourSwatch : public QFrame
{
    Q_OBJECT
public:
    explicit ColourSwatch(QWidget *parent = nullptr);

    qint32 colour() const { return m_colour; }
    void setColour(qint32 colour);

    // The colour the swatch is filled with.
    QColor shownColour() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint32 m_colour = 0;
};
