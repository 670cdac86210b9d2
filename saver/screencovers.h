// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

class QScreen;

// The saver's covers for the screens its display does not use: windows of the background
// colour, above everything and without a cursor. Input on a cover is the display's: a move or a
// click there counts as one on the display's bare surface (positions taken in the display's own
// coordinates, so one remembered pointer position serves every screen), and a key that reaches a
// cover goes to the display. Screens that come and go while the saver runs get and lose their
// cover.
//
// Screens may overlap: a laptop mirrored to a projector is two screens at one place, and a
// screen split in two can still have a screen spanning both halves. A cover never lies over the
// display: a screen is covered only where the display is not, and a place that several screens
// share gets one cover.
class ScreenCovers : public QObject
{
    Q_OBJECT
public:
    explicit ScreenCovers(QWidget *display);
    ~ScreenCovers() override;

    // Covers every screen but the display's, now and as screens are added, removed or changed,
    // or the display moves.
    void show();
    // Removes every cover and stops following the screens.
    void hide();
    void setColour(const QColor &colour);

    // The covers now shown, for the tests.
    int count() const { return int(m_covers.size()); }

    // One cover's place: a rectangle of the screen at index screen.
    struct Area
    {
        int screen = 0;
        QRect rect;

        friend bool operator==(const Area &a, const Area &b)
        {
            return a.screen == b.screen && a.rect == b.rect;
        }
    };
    // Where covers go, given the display's place and the screens' (all in the same global
    // pixels): every part of a screen outside the display, each place once, in the screens'
    // order.
    static QList<Area> plan(const QRect &display, const QList<QRect> &screens);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Cover
    {
        QScreen *screen;
        QRect rect;
        std::unique_ptr<QWidget> window;
    };

    void sync();
    void follow(QScreen *screen);

    QWidget *m_display;
    QColor m_colour = Qt::black;
    bool m_isShown = false;
    std::vector<Cover> m_covers;
    QList<QMetaObject::Connection> m_connections;
};
