// SPDX-License-Identifier: MIT
#include "screencovers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>

#include <algorithm>

namespace {

// One cover. It never takes the focus, so keys stay with the display; should one reach it all
// the same (a window manager that focuses under the pointer), it is passed on.
class CoverWindow : public QWidget
{
public:
    CoverWindow(QWidget *display, QScreen *screen, const QRect &rect, const QColor &colour)
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                      | Qt::WindowDoesNotAcceptFocus)
        , m_display(display)
    {
        setWindowTitle(QStringLiteral("Velorin"));
        // Closing the display ends the program whatever the covers do.
        setAttribute(Qt::WA_QuitOnClose, false);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(true);
        setCursor(Qt::BlankCursor);
        setAutoFillBackground(true);
        setColour(colour);
        setScreen(screen);
        setGeometry(rect);
    }

    void setColour(const QColor &colour)
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
    }

protected:
    void mouseMoveEvent(QMouseEvent *event) override { forward(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { forward(event); }
    void keyPressEvent(QKeyEvent *event) override { QCoreApplication::sendEvent(m_display, event); }

private:
    void forward(QMouseEvent *event)
    {
        const QPointF global = event->globalPosition();
        QMouseEvent mapped(event->type(), m_display->mapFromGlobal(global), global, event->button(),
                           event->buttons(), event->modifiers());
        QCoreApplication::sendEvent(m_display, &mapped);
    }

    QWidget *m_display;
};

}

ScreenCovers::ScreenCovers(QWidget *display)
    : m_display(display)
{ }

ScreenCovers::~ScreenCovers()
{
    hide();
}

QList<ScreenCovers::Area> ScreenCovers::plan(const QRect &display, const QList<QRect> &screens)
{
    QList<Area> areas;
    QRegion taken(display);
    for (int i = 0; i < screens.size(); ++i) {
        const QRegion rest = QRegion(screens.at(i)).subtracted(taken);
        for (const QRect &rect : rest)
            areas.append({ i, rect });
        taken += rest;
    }
    return areas;
}

void ScreenCovers::show()
{
    if (m_isShown)
        return;
    m_isShown = true;
    auto *app = qGuiApp;
    m_connections << connect(app, &QGuiApplication::screenAdded, this, [this](QScreen *added) {
        follow(added);
        sync();
    }) << connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen *gone) {
        // Qt is about to move the cover onto another screen: drop it
        // first, so it never lands over the display.
        m_covers.erase(std::remove_if(m_covers.begin(), m_covers.end(),
                                      [gone](const Cover &cover) { return cover.screen == gone; }),
                       m_covers.end());
        sync();
    }) << connect(app, &QGuiApplication::primaryScreenChanged, this, &ScreenCovers::sync);
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens)
        follow(screen);
    // A window manager may give the display another place than asked for (full screen on a
    // monitor of its own choosing): the covers make way.
    m_display->installEventFilter(this);
    sync();
}

void ScreenCovers::hide()
{
    m_isShown = false;
    m_display->removeEventFilter(this);
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_covers.clear();
}

void ScreenCovers::setColour(const QColor &colour)
{
    m_colour = colour;
    for (Cover &cover : m_covers)
        static_cast<CoverWindow *>(cover.window.get())->setColour(colour);
}

bool ScreenCovers::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_display && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        sync();
    return QObject::eventFilter(watched, event);
}

void ScreenCovers::follow(QScreen *screen)
{
    m_connections << connect(screen, &QScreen::geometryChanged, this, &ScreenCovers::sync);
}

void ScreenCovers::sync()
{
    if (!m_isShown)
        return;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<QRect> places;
    for (QScreen *screen : screens)
        places.append(screen->geometry());
    QRect display = m_display->geometry();
    if (display.isEmpty() && m_display->screen())
        display = m_display->screen()->geometry();
    const QList<Area> wanted = plan(display, places);

    // Covers that are still wanted stay as they are; the others go before any new one shows.
    const auto isWanted = [&](const Cover &cover) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const Area &area) {
            return screens.at(area.screen) == cover.screen && area.rect == cover.rect;
        });
    };
    m_covers.erase(std::remove_if(m_covers.begin(), m_covers.end(),
                                  [&](const Cover &cover) { return !isWanted(cover); }),
                   m_covers.end());
    bool isAdded = false;
    for (const Area &area : wanted) {
        QScreen *screen = screens.at(area.screen);
        const bool isThere = std::any_of(m_covers.begin(), m_covers.end(), [&](const Cover &cover) {
            return cover.screen == screen && cover.rect == area.rect;
        });
        if (isThere)
            continue;
        auto window = std::make_unique<CoverWindow>(m_display, screen, area.rect, m_colour);
        // A whole screen is covered full screen, above any panel. Part of one is not: a window
        // manager would stretch it over the whole screen, display and all.
        // Not showFullScreen(), which would also try to give the cover the focus.
        if (area.rect == screen->geometry())
            window->setWindowState(Qt::WindowFullScreen);
        window->show();
        window->raise();
        m_covers.push_back({ screen, area.rect, std::move(window) });
        isAdded = true;
    }
    // Nothing covers the display, but a window manager that stacks the newest window on top
    // of its layer need not know that.
    if (isAdded)
        m_display->raise();
}
