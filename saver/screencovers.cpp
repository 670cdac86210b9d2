// SPDX-License-Identifier: MIT
#include "screencovers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

namespace {

// One cover. It never takes the focus, so keys stay with the display; should one reach it all
// the same (a window manager that focuses under the pointer), it is passed on.
class Cover : public QWidget
{
public:
    Cover(QWidget *display, QScreen *screen, const QColor &colour)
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
        setGeometry(screen->geometry());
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

void ScreenCovers::show()
{
    if (m_isShown)
        return;
    m_isShown = true;
    auto *app = qGuiApp;
    m_connections << connect(app, &QGuiApplication::screenAdded, this, &ScreenCovers::sync)
                  << connect(app, &QGuiApplication::screenRemoved, this,
                             [this](QScreen *gone) {
                                 // Qt is about to move the cover onto another screen: drop it
                                 // first, so it never lands over the display.
                                 m_covers.erase(gone);
                                 sync();
                             })
                  << connect(app, &QGuiApplication::primaryScreenChanged, this,
                             &ScreenCovers::sync);
    sync();
}

void ScreenCovers::hide()
{
    m_isShown = false;
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_covers.clear();
}

void ScreenCovers::setColour(const QColor &colour)
{
    m_colour = colour;
    for (auto &[screen, cover] : m_covers)
        static_cast<Cover *>(cover.get())->setColour(colour);
}

void ScreenCovers::sync()
{
    if (!m_isShown)
        return;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *own = m_display->screen();
    // A screen that is gone, or that the display has moved onto, loses its cover.
    for (auto it = m_covers.begin(); it != m_covers.end();) {
        if (it->first == own || !screens.contains(it->first))
            it = m_covers.erase(it);
        else
            ++it;
    }
    for (QScreen *screen : screens) {
        if (screen == own || m_covers.count(screen))
            continue;
        auto cover = std::make_unique<Cover>(m_display, screen, m_colour);
        // Not showFullScreen(), which would also try to give the cover the focus.
        cover->setWindowState(Qt::WindowFullScreen);
        cover->show();
        cover->raise();
        m_covers.emplace(screen, std::move(cover));
    }
}
