// SPDX-License-Identifier: MIT
#include "commondialog.h"
#include "demarrage.h"
#include "hostwindow.h"
#include "instancelock.h"
#include "processlauncher.h"
#include "processpictureloader.h"
#include "programcommandline.h"
#include "saverlog.h"
#include "settingsstore.h"
#include "socketdevicelink.h"
#include "terminationsignals.h"
#include "velorin.h"
#include "velorinoption.h"

#include <QApplication>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// The signal that ended the saver, raised again once everything is cleaned up.
int endingSignal = 0;

// The saver's devices, saying in one line when the saver can't receive: it then runs blank
// while the player's messages go elsewhere or nowhere, and nothing on the screen tells why.
class SaverDeviceLink : public SocketDeviceLink
{
public:
    DeviceStatus AttachDevice(const QString &name, const QString &type, int a = 1, int b = 1,
                              int c = 0) override
    {
        const DeviceStatus status = SocketDeviceLink::AttachDevice(name, type, a, b, c);
        if (status.isOk() || type != DeviceType::Receive || !isReporting)
            return status;
        const qint64 pid = status.code == DeviceErrorCode::DeviceBusy ? receiverOf(name) : -1;
        if (pid > 0)
            qCWarning(lcLink,
                      "another program holds %s (pid %lld): the player's messages will not reach "
                      "this saver",
                      qUtf8Printable(name), pid);
        else
            qCWarning(lcLink,
                      "cannot receive on %s: %s: the player's messages will not reach "
                      "this saver",
                      qUtf8Printable(name), qUtf8Printable(status.description));
        return status;
    }

    // Off inside a host's window, where a busy device means a copy on another screen has it.
    bool isReporting = true;
};

// The saver whose link with the player is open, for the exit hook below.
Velorin *liveSaver = nullptr;

// When the display goes away the X11 platform ends the process with exit(): no event loop
// returns and no window is unloaded. The player must still hear that the saver is gone, and the
// device files must not stay behind; only the link is closed here, since the window system is
// beyond use at that point. No picture helper may outlive the saver either.
void closeLinkAtExit()
{
    if (liveSaver)
        liveSaver->closeLink();
    ProcessPictureLoader::endAllHelpers();
}

// Messages Qt prints while it connects to the display, held back until the connection is made:
// a failure then says one line of its own instead of Qt's several and an abort.
std::vector<std::pair<QtMsgType, QString>> heldMessages;
QtMessageHandler previousHandler = nullptr;

void holdDisplayMessages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtFatalMsg) {
        heldMessages.emplace_back(type, text);
        return;
    }
    const QByteArray display
        = qgetenv("WAYLAND_DISPLAY").isEmpty() ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
    // A plugin that is not installed is the cause to name, not the display it would have reached.
    QString package;
    for (const auto &held : heldMessages) {
        if (package.isEmpty())
            package = Demarrage::platformPluginPackage(held.second);
    }
    if (!package.isEmpty())
        std::fprintf(stderr,
                     "velorin: Qt's platform plugin for this display is missing (install %s)\n",
                     qPrintable(package));
    else if (display.isEmpty())
        std::fprintf(stderr, "velorin: no display to show on (DISPLAY is not set)\n");
    else
        std::fprintf(stderr, "velorin: cannot connect to the display %s\n", display.constData());
    // Nothing is attached yet; the one-copy lock goes with the process.
    std::_Exit(1);
}

// Creates the application, or ends the process with one line on standard error when there is
// no display to connect to.
std::unique_ptr<QApplication> connectToDisplay(int &argc, char **argv)
{
    previousHandler = qInstallMessageHandler(holdDisplayMessages);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    const QMessageLogContext context;
    for (const auto &[type, text] : heldMessages)
        qt_message_output(type, context, text);
    heldMessages.clear();
    return app;
}

// For the start-up benchmark: the moment of the first painted frame on stderr.
void traceFirstFrame()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "first-frame %lld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

// The platform layers of a saver window, alive as long as it is.
struct SaverPlatform
{
    SettingsStore settings;
    SaverDeviceLink link;
    DetachedProcessLauncher launcher;
    ProcessPictureLoader pictures;

    Velorin::Platform platform()
    {
        Velorin::Platform p;
        p.settings = &settings;
        p.link = &link;
        p.launcher = &launcher;
        p.pictures = &pictures;
        return p;
    }
};

// Loads the window, shows it with show() and runs the event loop. Should the display be lost
// meanwhile, the exit hook still closes the window's link with the player.
template<typename Show> int runLoaded(Velorin &window, Show show)
{
    if (qEnvironmentVariableIsSet("VELORIN_TRACE_FIRST_FRAME"))
        QObject::connect(&window, &Velorin::firstFramePainted, &traceFirstFrame);
    liveSaver = &window;
    std::atexit(closeLinkAtExit);
    window.Form_Load();
    show();
    const int status = QApplication::exec();
    liveSaver = nullptr;
    return status;
}

int runSaver(int argc, char **argv)
{
    const std::unique_ptr<QApplication> app = connectToDisplay(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velorin"));

    SaverPlatform parts;
    Velorin window(parts.platform());
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &window, &QWidget::close);
    const int status = runLoaded(window, [&window] { window.showSaver(); });
    endingSignal = termination.signalNumber();
    return status;
}

// The saver inside a host's window (xscreensaver, xsecurelock). The host ends it with SIGTERM
// and expects it gone at once: the unload runs, and the event loop is left straight away rather
// than through closing the window, which a window inside another program's does not reliably do.
int runEmbedded(int argc, char **argv, quint32 windowId)
{
    // The host's window is an X window, whatever else the session offers.
    qputenv("QT_QPA_PLATFORM", "xcb");
    const std::unique_ptr<QApplication> app = connectToDisplay(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velorin"));

    HostWindow host(windowId);
    if (!host.isValid()) {
        std::fprintf(stderr, "velorin: no window 0x%x on the display\n", windowId);
        return 1;
    }
    // Outlives the saver window, whose native window becomes its child.
    const std::unique_ptr<QWindow> hostWindow(QWindow::fromWinId(windowId));

    SaverPlatform parts;
    parts.link.isReporting = false;
    Velorin window(parts.platform());
    window.setEmbedded();
    const auto end = [&window] {
        window.Form_Unload();
        QCoreApplication::exit(0);
    };
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &window, end);
    QObject::connect(&host, &HostWindow::windowDestroyed, &window, end);
    QObject::connect(&host, &HostWindow::resized, &window, &Velorin::setDisplaySize);
    const int status = runLoaded(window, [&window, &hostWindow, &host] {
        window.showEmbedded(hostWindow.get(), host.size());
    });
    endingSignal = termination.signalNumber();
    return status;
}

int runOptions(int argc, char **argv)
{
    const std::unique_ptr<QApplication> app = connectToDisplay(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velorin"));
    SettingsStore settings;
    WidgetCommonDialog dialogs;
    VelorinOption window(settings, dialogs);
    window.Form_Load();
    // Shown, not run modally: the process ends when the window is closed, by OK, Cancel or its
    // close button.
    window.show();
    return QApplication::exec();
}

}

int main(int argc, char **argv)
{
    // The application's name is its settings' ("Velorin"); the lines carry the command's.
    ProgramCommandLine::formatMessages(QStringLiteral("velorin"));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    switch (Demarrage::infoRequest(arguments)) {
    case Demarrage::Info::Help:
        std::fputs(Demarrage::usage().toLocal8Bit().constData(), stdout);
        return 0;
    case Demarrage::Info::Version:
        std::printf("velorin %s\n", VELORIN_VERSION);
        return 0;
    case Demarrage::Info::None:
        break;
    }

    const Demarrage::Launch launch
        = Demarrage::chooseLaunch(arguments, qEnvironmentVariable("XSCREENSAVER_WINDOW"));
    if (!launch.error.isEmpty()) {
        std::fprintf(stderr, "velorin: %s\n", launch.error.toLocal8Bit().constData());
        return 2;
    }

    // Decided before any window system connection: "/P", "/A" and a second copy end at once,
    // even where there is no display.
    InstanceLock instance;
    if (launch.usesInstanceLock() && !instance.tryLock())
        return 0;

    if (launch.isEmbedded()) {
        const int status = runEmbedded(argc, argv, *launch.windowId);
        // The unload has run and the window and the application are gone: a host that ended the
        // saver by a signal now sees it end by that signal, as its log expects.
        TerminationSignals::endBy(endingSignal);
        return status;
    }
    switch (launch.mode) {
    case Demarrage::Mode::Preview:
    case Demarrage::Mode::Password:
        return 0;
    case Demarrage::Mode::Configure:
        return runOptions(argc, argv);
    case Demarrage::Mode::Saver: {
        const int status = runSaver(argc, argv);
        TerminationSignals::endBy(endingSignal);
        return status;
    }
    }
    return 0;
}
