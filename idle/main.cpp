// SPDX-License-Identifier: MIT
// velorin-idle: starts the Velorin saver when the session has been idle for a while and a music
// player plays, waits for it to end, and watches again.

#include "buslosswatch.h"
#include "dbuscall.h"
#include "desktopblankinghold.h"
#include "gnomeidlemonitor.h"
#include "idlecontroller.h"
#include "idlelog.h"
#include "idleoptions.h"
#include "instancelock.h"
#include "mpdplayingwatch.h"
#include "mprisplayingwatch.h"
#include "programcommandline.h"
#include "runtimedirectory.h"
#include "sessionsaverwatch.h"
#include "terminationsignals.h"
#include "waylandidlemonitor.h"
#include "x11idlemonitor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

constexpr int ExitFailure = ProgramCommandLine::ExitFailure;
// The limit for every bus call made here: the Mutter question, the monitors, players, hold and
// session saver watch.
constexpr int CallTimeoutMilliseconds = 2000;

const char Usage[]
    = "usage: velorin-idle [--after TIME] [--when playing|active|always] "
      "[--player NAME[,NAME...]] [--ignore-player NAME[,NAME...]] [--mpd] [--hold-off-blanking] "
      "[--backend auto|x11|wayland|gnome] [--saver PROGRAM]\n";

// The saver beside this program (installed or in the build tree), else whatever PATH finds.
QString defaultSaver()
{
    // The program's own folder, so an installed pair or a build tree finds its own saver before
    // one on PATH.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/velorin");
    return QFileInfo(beside).isExecutable() ? beside : QStringLiteral("velorin");
}

IdleOptions::Backend sessionBackend(bool hasMutter)
{
    // Wayland only when WAYLAND_DISPLAY is set and not empty.
    return IdleOptions::sessionBackend(hasMutter, !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

std::unique_ptr<IdleMonitor> makeMonitor(IdleOptions::Backend backend, const QDBusConnection &bus)
{
    switch (backend) {
    case IdleOptions::Backend::Gnome:
        return std::make_unique<GnomeIdleMonitor>(bus, CallTimeoutMilliseconds);
    case IdleOptions::Backend::Wayland:
        return std::make_unique<WaylandIdleMonitor>(bus, CallTimeoutMilliseconds);
    case IdleOptions::Backend::X11:
    case IdleOptions::Backend::Automatic:
        break;
    }
    // Automatic also falls through to X11; launch() resolves it through sessionBackend() before
    // calling here.
    return std::make_unique<X11IdleMonitor>(QString(), bus, CallTimeoutMilliseconds);
}

// Everything a running velorin-idle holds, made once the backend is known.
struct Session
{
    std::unique_ptr<IdleMonitor> monitor;
    std::unique_ptr<MprisPlayingWatch> playing;
    std::unique_ptr<MpdPlayingWatch> mpd; // beside the MPRIS players, with --mpd
    std::unique_ptr<DesktopBlankingHold> hold;
    std::unique_ptr<SessionSaverWatch> sessionSaver;
    // Members are destroyed in reverse order: the controller first, then the session saver watch,
    // the hold, MPD's watch (which refers to the MPRIS one) before playing, and the monitor last.
    std::unique_ptr<IdleController> controller;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ProgramCommandLine commandLine(
        QStringLiteral("velorin-idle"), Usage,
        QStringLiteral(
            "Starts the Velorin screen saver (velorin /S) when the session has been idle for a\n"
            "while and music plays (an MPRIS player, or with --mpd an MPD server), waits for it\n"
            "to end, and watches again.\n"
            "Never while the desktop says idle is inhibited (a film, a presentation).\n"
            "\n"
            "Exit status: 0 ended by a signal, 1 the session can't be watched (or stopped being\n"
            "watchable), 2 usage error, 3 another copy runs in this session."));
    QCommandLineParser &parser = commandLine.parser();
    const QCommandLineOption afterOption(
        QStringLiteral("after"),
        QStringLiteral("Idle time before the saver starts: 90s, 2m, 1m30s, or seconds "
                       "(default 2m)."),
        QStringLiteral("TIME"), QStringLiteral("2m"));
    const QCommandLineOption whenOption(
        QStringLiteral("when"),
        QStringLiteral("playing (a player plays; the default), active (plays or is paused) or "
                       "always (no player needed, e.g. for velorin-player)."),
        QStringLiteral("WHEN"), QStringLiteral("playing"));
    const PlayerChoice::CommandLineOptions playerOptions(
        QStringLiteral("Count only these players (names after org.mpris.MediaPlayer2., e.g. "
                       "vlc,mpv; %any stands for the others)."),
        QStringLiteral("Never count these players."));
    const QCommandLineOption mpdOption(
        QStringLiteral("mpd"),
        QStringLiteral("Music playing on the MPD server of MPD_HOST and MPD_PORT counts too."));
    const QCommandLineOption holdOption(
        QStringLiteral("hold-off-blanking"),
        QStringLiteral("While the saver shows and music plays, ask the desktop not to blank "
                       "the screen or lock the session."));
    const QCommandLineOption backendOption(
        QStringLiteral("backend"),
        QStringLiteral("Where the idle time comes from: auto (the default), x11, wayland or "
                       "gnome."),
        QStringLiteral("NAME"), QStringLiteral("auto"));
    const QCommandLineOption saverOption(
        QStringLiteral("saver"),
        QStringLiteral("The program started with /S (default: velorin beside velorin-idle, "
                       "else on PATH)."),
        QStringLiteral("PROGRAM"));
    parser.addOptions({ afterOption, whenOption });
    parser.addOptions(playerOptions.options());
    parser.addOptions({ mpdOption, holdOption, backendOption, saverOption });

    // A status means the program ends now, as after --help or a parse error.
    if (const auto status = commandLine.parse())
        return *status;
    // A value parseDuration() refuses (zero, an unknown unit, more than a day) is a usage error
    // that quotes the text.
    const std::optional<int> after = IdleOptions::parseDuration(parser.value(afterOption));
    if (!after)
        return commandLine.usageError(
            QStringLiteral("--after needs a time such as 90s, 2m or 1m30s (at "
                           "most a day), not \"%1\"")
                .arg(parser.value(afterOption)));
    const std::optional<IdleOptions::When> when = IdleOptions::parseWhen(parser.value(whenOption));
    if (!when)
        return commandLine.usageError(QStringLiteral("--when must be playing, active or always"));
    const std::optional<IdleOptions::Backend> backend
        = IdleOptions::parseBackend(parser.value(backendOption));
    if (!backend)
        return commandLine.usageError(
            QStringLiteral("--backend must be auto, x11, wayland or gnome"));
    PlayerChoice::Preference preference;
    if (const QString error = playerOptions.read(parser, &preference); !error.isEmpty())
        return commandLine.usageError(error);
    // --saver is used as given; without it defaultSaver() looks beside this program, then on PATH.
    const QString saver = parser.isSet(saverOption) ? parser.value(saverOption) : defaultSaver();

    // A notice is only printed; a missing path means no lock below.
    const RuntimeDirectory::Result runtime = RuntimeDirectory::locate();
    if (!runtime.notice.isEmpty())
        ProgramCommandLine::printError(runtime.notice);
    std::optional<InstanceLock> lock;
    if (runtime.path.isEmpty()) {
        // Without a private folder there is no lock to take: better one copy too many than none.
        ProgramCommandLine::printError(
            QStringLiteral("cannot take the one-copy lock: %1: running without it")
                .arg(runtime.problem));
    } else if (!lock.emplace(runtime.path + QStringLiteral("/velorin-idle.lock")).tryLock()) {
        ProgramCommandLine::printError(
            QStringLiteral("another copy is already running in this session"));
        // Not worth retrying: a unit started beside an autostarted copy stays down.
        return ProgramCommandLine::ExitDevicesHeld;
    }

    TerminationSignals termination;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With --when always no player is needed, so it runs without a bus; then the backend can't be
    // asked of Mutter and is chosen below without it.
    if (!bus.isConnected() && *when != IdleOptions::When::Always) {
        ProgramCommandLine::printError(
            QStringLiteral("cannot reach the session bus, where music players are: %1")
                .arg(bus.lastError().message()));
        return ExitFailure;
    }

    Session session;
    int status = 0;
    // The first cause alone: a lost bus also takes Mutter's idle monitor with it.
    const auto fail = [&status](const QString &reason) {
        if (status != 0)
            return;
        qCWarning(lcIdle, "%s", qPrintable(reason));
        status = ExitFailure;
        QCoreApplication::exit(ExitFailure);
    };
    // Players, inhibitors and the session's screen saver all speak over the bus: without it,
    // what was last heard of them would start savers over films, so velorin-idle ends and its
    // unit starts it again on the new bus.
    const BusLossWatch busLoss(bus);
    QObject::connect(&busLoss, &BusLossWatch::lost, &app,
                     [&fail] { fail(QStringLiteral("lost the session bus")); });
    // Runs once, from the event loop. The monitor starts first, and a failure stops before
    // anything else is made.
    const auto launch = [&](IdleOptions::Backend chosen) {
        session.monitor = makeMonitor(chosen, bus);
        if (const QString error = session.monitor->start(*after); !error.isEmpty()) {
            fail(error);
            return;
        }
        // Connected only after a successful start, the point from which the monitor emits signals.
        QObject::connect(session.monitor.get(), &IdleMonitor::failed, &app, fail);
        session.playing
            = std::make_unique<MprisPlayingWatch>(bus, preference, *when, CallTimeoutMilliseconds);
        // The hold is told whether it runs under GNOME, from the backend chosen, not from the
        // desktop itself.
        if (parser.isSet(holdOption))
            session.hold = std::make_unique<DesktopBlankingHold>(
                bus,
                chosen == IdleOptions::Backend::Gnome ? DesktopBlankingHold::Desktop::Gnome
                                                      : DesktopBlankingHold::Desktop::Other,
                CallTimeoutMilliseconds);
        IdleController::Options options;
        options.saverProgram = saver;
        options.saverArguments = QStringList { QStringLiteral("/S") };
        // The MPD watch takes the MPRIS watch and replaces it as what the controller asks, so both
        // kinds of player count.
        if (parser.isSet(mpdOption))
            session.mpd = std::make_unique<MpdPlayingWatch>(MpdClient::Options(), *when,
                                                            session.playing.get());
        // The controller exists before any watch starts, so no state change they report is lost.
        session.controller = std::make_unique<IdleController>(
            session.monitor.get(),
            session.mpd ? static_cast<PlayingWatch *>(session.mpd.get()) : session.playing.get(),
            session.hold.get(), options);
        session.sessionSaver = std::make_unique<SessionSaverWatch>(bus, CallTimeoutMilliseconds);
        // Connected before start(), so the first activeChanged already reaches the controller.
        QObject::connect(session.sessionSaver.get(), &SessionSaverWatch::activeChanged,
                         session.controller.get(), &IdleController::setSessionSaverActive);
        session.sessionSaver->start();
        session.playing->start();
        if (session.mpd)
            session.mpd->start();
        qCDebug(lcIdle, "watching %s; %s /S after %d ms", qPrintable(session.monitor->name()),
                qPrintable(saver), *after);
    };

    // Nothing to ask when the backend is named or there is no bus: the launch is only queued, to
    // run once exec() starts the loop.
    if (*backend != IdleOptions::Backend::Automatic || !bus.isConnected()) {
        QMetaObject::invokeMethod(
            &app,
            [&] {
                launch(*backend == IdleOptions::Backend::Automatic ? sessionBackend(false)
                                                                   : *backend);
            },
            Qt::QueuedConnection);
    } else {
        // Asks the bus whether Mutter's idle monitor name has an owner now; NameHasOwner does not
        // start a service.
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << GnomeIdleMonitor::Service;
        DBusCall::callAsync(bus, ask, CallTimeoutMilliseconds, &app,
                            [&](const QDBusMessage &reply) {
                                // Only a true first argument picks GNOME; anything else, an error
                                // reply included, leads to Wayland or X11 by WAYLAND_DISPLAY.
                                launch(sessionBackend(DBusCall::firstArgument(reply).toBool()));
                            });
    }

    // A session that ends velorin-idle ends the saver it started, and the desktop's blanking
    // hold goes with the connection.
    QObject::connect(&termination, &TerminationSignals::received, &app, [&session] {
        if (session.controller)
            session.controller->endSaver();
        QCoreApplication::exit(0);
    });

    // The lambdas above capture locals of main() by reference; they stay valid because exec()
    // returns before main() does.
    const int result = app.exec();
    // The controller first: it refers to everything else.
    session.controller.reset();
    // A failure's status wins over the loop's own: a lost bus gives ExitFailure, a termination
    // signal gives 0.
    return status != 0 ? status : result;
}
