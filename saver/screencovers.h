// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QObject>
#include <QWidget>

#include <map>
#include <memory>

class QScreen;

// The saver's covers for the screens its display does not use: one window per screen, of the
// background colour, above everything and without a cursor. Input on a cover is the display's:
// a move or a click there counts as one on the display's bare surface (positions taken in the
// display's own coordinates, so one remembered pointer position serves every screen), and a
// key that reaches a cover goes to the display. Screens that come and go while the saver runs
// get and lose their cover.
class ScreenCovers : public QObject
{
    Q_OBJECT
public:
    explicit ScreenCovers(QWidget *display);
    ~ScreenCovers() override;

    // Covers every screen but the display's, now and as screens are added or removed.
    void show();
    // Removes every cover and stops following the screens.
    void hide();
    void setColour(const QColor &colour);

    // The covers now shown, for the tests.
    int count() const { return int(m_covers.size()); }

private:
    void sync();

    QWidget *m_display;
    QColor m_colour = Qt::black;
    bool m_isShown = false;
    std::map<QScreen *, std::unique_ptr<QWidget>> m_covers;
    QList<QMetaObject::Connection> m_connections;
};
