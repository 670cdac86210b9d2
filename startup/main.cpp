// SPDX-License-Identifier: MIT
#include "commondialog.h"
#include "demarrage.h"
#include "instancelock.h"
#include "processlauncher.h"
#include "processpictureloader.h"
#include "settingsstore.h"
#include "socketdevicelink.h"
#include "terminationsignals.h"
#include "velorin.h"
#include "velorinoption.h"

#include <QApplication>

#include <cstdio>
#include <ctime>

namespace {

// For the start-up benchmark: the moment of the first painted frame on stderr.
void traceFirstFrame()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "first-frame %lld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

int runSaver(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velorin"));

    SettingsStore settings;
    SocketDeviceLink link;
    DetachedProcessLauncher launcher;
    ProcessPictureLoader pictures;
    Velorin::Platform platform;
    platform.settings = &settings;
    platform.link = &link;
    platform.launcher = &launcher;
    platform.pictures = &pictures;

    Velorin window(platform);
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &window, &QWidget::close);

    if (qEnvironmentVariableIsSet("VELORIN_TRACE_FIRST_FRAME"))
        QObject::connect(&window, &Velorin::firstFramePainted, &traceFirstFrame);

    window.Form_Load();
    window.showSaver();
    return app.exec();
}

int runOptions(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velorin"));
    SettingsStore settings;
    WidgetCommonDialog dialogs;
    VelorinOption window(settings, dialogs);
    window.Form_Load();
    // Shown, not run modally: the process ends when the window is closed, by OK, Cancel or its
    // close button.
    window.show();
    return app.exec();
}

}

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Decided before any window system connection: "/P", "/A" and a second copy end at once,
    // even where there is no display.
    InstanceLock instance;
    if (!instance.tryLock())
        return 0;

    switch (Demarrage::chooseMode(Demarrage::commandLine(arguments))) {
    case Demarrage::Mode::Preview:
    case Demarrage::Mode::Password:
        return 0;
    case Demarrage::Mode::Configure:
        return runOptions(argc, argv);
    case Demarrage::Mode::Saver:
        return runSaver(argc, argv);
    }
    return 0;
}
