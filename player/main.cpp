// SPDX-License-Identifier: MIT
// velorin-player: the reference player. Speaks the player's side of the saver's protocol and
// simulates playing a playlist; see docs/PROTOCOL.md and docs/PLAYLIST.md.

#include "demoplaylist.h"
#include "player.h"
#include "programcommandline.h"
#include "socketdevicelink.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Exit status 1, which the help text gives for a failed playlist or failed devices.
constexpr int ExitFailure = ProgramCommandLine::ExitFailure;
// The tick interval is round(1000 / speed) ms, so the highest speed ticks every millisecond.
constexpr double MaxSpeed = 1000;

const char Usage[] = "usage: velorin-player [--playlist FILE] [--speed F] [--no-echo] "
                     "[--deny-after N] [--exit-when-detached]\n";

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the command line is parsed and before app.exec() runs the event loop that
    // drives the player's timers.
    QCoreApplication app(argc, argv);
    ProgramCommandLine commandLine(
        QStringLiteral("velorin-player"), Usage,
        QStringLiteral(
            "The reference player for the Velorin screen saver: answers the saver's requests on "
            "the\n"
            "device cdj and tells it what plays on cdjr, simulating a looping playlist in real\n"
            "time. Runs until interrupted.\n"
            "\n"
            "Devices live in $VELORIN_DEVICE_DIR when set, otherwise in velorin/ under\n"
            "$XDG_RUNTIME_DIR.\n"
            "Exit status: 0 done, 1 the playlist or the devices failed, 2 usage error, 3 the\n"
            "devices are held by another program."));
    QCommandLineParser &parser = commandLine.parser();
    const QCommandLineOption playlistOption(
        QStringLiteral("playlist"),
        QStringLiteral("Play the items of the JSON playlist FILE (docs/PLAYLIST.md) instead of "
                       "the built-in demo."),
        QStringLiteral("FILE"));
    const QCommandLineOption speedOption(QStringLiteral("speed"),
                                         QStringLiteral("Time runs F times faster (up to 1000)."),
                                         QStringLiteral("F"), QStringLiteral("1"));
    const QCommandLineOption noEchoOption(
        QStringLiteral("no-echo"),
        QStringLiteral("Never answer the saver's echo: it then hands over to its fallback."));
    const QCommandLineOption denyAfterOption(
        QStringLiteral("deny-after"),
        QStringLiteral("After N messages from the saver, refuse it with \"permission denied\" "
                       "for 5 seconds (only a saver not running as root is refused)."),
        QStringLiteral("N"));
    const QCommandLineOption exitOption(
        QStringLiteral("exit-when-detached"),
        QStringLiteral("Exit when the saver withdraws its notifications."));
    parser.addOptions({ playlistOption, speedOption, noEchoOption, denyAfterOption, exitOption });

    // A returned status ends the program with that status; no status means carry on.
    if (const auto status = commandLine.parse())
        return *status;

    Player::Options options;
    bool ok = false;
    // The default "1" gives real time. isfinite rejects infinities and NaN, which a successful
    // conversion can still produce. For example, 0.5 passes and makes a simulated second last 2000
    // ms.
    options.speed = parser.value(speedOption).toDouble(&ok);
    if (!ok || !std::isfinite(options.speed) || options.speed <= 0 || options.speed > MaxSpeed)
        return commandLine.usageError(
            QStringLiteral("--speed must be a number above 0 and at most 1000"));
    // When the option is absent, denyAfter stays 0, which Player treats as never refusing.
    if (parser.isSet(denyAfterOption)) {
        options.denyAfter = parser.value(denyAfterOption).toInt(&ok);
        if (!ok || options.denyAfter < 1)
            return commandLine.usageError(
                QStringLiteral("--deny-after must be a whole number from 1"));
    }
    options.answersEcho = !parser.isSet(noEchoOption);
    options.exitWhenDetached = parser.isSet(exitOption);

    // From here on SIGINT, SIGTERM or SIGHUP ends the loop, whenever it comes, so that the devices
    // are detached, their files removed and the covers deleted as on any other exit.
    TerminationSignals termination;
    // errno still holds the cause of the failed setup because nothing has run since to change it.
    if (!termination.isActive()) {
        ProgramCommandLine::printError(
            QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return ExitFailure;
    }

    // The demo's covers live only as long as the player: the saver reads them while it shows them.
    std::optional<QTemporaryDir> covers;
    PlaylistResult playlist;
    // A given playlist names its own picture files, so no temporary folder is made.
    if (parser.isSet(playlistOption)) {
        playlist = readPlaylist(parser.value(playlistOption));
    } else {
        // QTemporaryDir replaces XXXXXX with a unique suffix. When covers is destroyed at the end
        // of main, it removes the folder together with every cover written into it.
        covers.emplace(QDir::tempPath() + QStringLiteral("/velorin-player-XXXXXX"));
        // A folder that can't be made takes the same path as a bad playlist: the message is
        // printed and the exit status is 1.
        playlist = covers->isValid()
            ? DemoPlaylist::write(covers->path())
            : PlaylistResult { {},
                               QStringLiteral("cannot make a folder for the covers: ")
                                   + covers->errorString() };
    }
    if (!playlist.isOk()) {
        ProgramCommandLine::printError(playlist.error);
        return ExitFailure;
    }

    // Declared before player, so it is destroyed after it. This keeps the rule that link outlives
    // the player, whose destructor detaches through it.
    SocketDeviceLink link;
    Player player(&link, std::move(playlist.items), options);
    const DeviceStatus status = player.start();
    // The last argument says whether another program holds the devices, the case the help text
    // gives exit status 3.
    if (!status.isOk())
        return ProgramCommandLine::deviceError(PlayerMessages::SendDevice, status.description,
                                               status.code == DeviceErrorCode::DeviceBusy);
    // A signal only leaves the event loop with 0. main then returns normally, and the destructors
    // detach the devices and remove the covers.
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });
    QObject::connect(&player, &Player::detached, &app, [] { QCoreApplication::exit(0); });

    std::printf("velorin-player: playing; receiving on %s/%s\n", qPrintable(link.directory()),
                qPrintable(PlayerMessages::SendDevice));
    // Flushed so that a process reading stdout through a pipe sees the line at once, not when the
    // buffer fills.
    std::fflush(stdout);
    return app.exec();
}
