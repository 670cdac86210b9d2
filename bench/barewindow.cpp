// SPDX-License-Identifier: MIT
// The floor of the saver's start-up, dismissal and footprint: a bare full-screen Qt Widgets window
// with six labels that takes the keyboard focus as the saver does and closes on any key, so that
// the process ends as the saver's does, by its last window closing. Prints
// "first-frame <CLOCK_MONOTONIC ns>" to stderr at its first paint, as velorin does when
// VELORIN_TRACE_FIRST_FRAME is set.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

class Window : public QWidget
{
public:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "first-frame %lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        }
        return handled;
    }

protected:
    void keyPressEvent(QKeyEvent *) override { close(); }

private:
    bool m_painted = false;
};

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    for (int i = 0; i < 6; ++i)
        new QLabel(QStringLiteral("label"), &window);
    // As the saver does: without a window manager to apply the full-screen state, the window
    // would otherwise stay at its default size and paint far fewer pixels.
    window.setGeometry(window.screen()->geometry());
    window.showFullScreen();
    window.raise();
    window.activateWindow();
    return app.exec();
}
