// SPDX-License-Identifier: MIT
// velorin-mpris: tells the saver what an MPRIS music player on the session bus plays, and passes
// the saver's keys on to it. See docs/MPRIS.md.

#include "coverstore.h"
#include "helperlocation.h"
#include "mprissource.h"
#include "playerchoice.h"
#include "playerendpoint.h"
#include "programcommandline.h"
#include "socketdevicelink.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int ExitFailure = ProgramCommandLine::ExitFailure;

const char Usage[]
    = "usage: velorin-mpris [--player NAME[,NAME...]] [--ignore-player NAME[,NAME...]] "
      "[--echo-when playing|present|always] [--no-network-art]\n";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ProgramCommandLine commandLine(
        QStringLiteral("velorin-mpris"), Usage,
        QStringLiteral(
            "Tells the Velorin screen saver what an MPRIS music player on the session bus plays\n"
            "(answering on the devices cdj and cdjr as a player does), and passes the saver's\n"
            "playlist keys on to that player. Runs until interrupted.\n"
            "\n"
            "Devices live in $VELORIN_DEVICE_DIR when set, otherwise in velorin/ in the private\n"
            "runtime folder ($XDG_RUNTIME_DIR when it is safe); covers in velorin-mpris/ there.\n"
            "Exit status: 0 done, 1 the bus or the devices failed, 2 usage error, 3 another\n"
            "program holds the devices."));
    QCommandLineParser &parser = commandLine.parser();
    const PlayerChoice::CommandLineOptions playerOptions(
        QStringLiteral("Follow only these players, the first listed that is there (names after "
                       "org.mpris.MediaPlayer2., e.g. vlc,mpv; %any stands for the others)."),
        QStringLiteral("Never follow these players."));
    const QCommandLineOption echoOption(
        QStringLiteral("echo-when"),
        QStringLiteral("When the saver hears from the bridge: playing (a player plays or is "
                       "paused; the default), present (any player is there) or always. "
                       "Otherwise the saver hands over to its fallback."),
        QStringLiteral("WHEN"), QStringLiteral("playing"));
    const QCommandLineOption noNetworkOption(
        QStringLiteral("no-network-art"),
        QStringLiteral("Never fetch covers that players name by http:// or https://."));
    parser.addOptions(playerOptions.options());
    parser.addOptions({ echoOption, noNetworkOption });

    if (const auto status = commandLine.parse())
        return *status;

    MprisSource::Options options;
    if (const QString error = playerOptions.read(parser, &options.preference); !error.isEmpty())
        return commandLine.usageError(error);
    const QString echo = parser.value(echoOption);
    if (echo == QLatin1String("playing"))
        options.echo = MprisSource::EchoPolicy::Playing;
    else if (echo == QLatin1String("present"))
        options.echo = MprisSource::EchoPolicy::Present;
    else if (echo == QLatin1String("always"))
        options.echo = MprisSource::EchoPolicy::Always;
    else
        return commandLine.usageError(
            QStringLiteral("--echo-when must be playing, present or always"));

    // From here on SIGINT, SIGTERM or SIGHUP ends the loop, so that the devices are detached and
    // the covers removed as on any other exit.
    TerminationSignals termination;
    if (!termination.isActive()) {
        ProgramCommandLine::printError(
            QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return ExitFailure;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        ProgramCommandLine::printError(
            QStringLiteral("cannot reach the session bus: %1").arg(bus.lastError().message()));
        return ExitFailure;
    }

    CoverStore::Options coverOptions;
    coverOptions.directory = CoverStore::defaultDirectory();
    coverOptions.allowsNetwork = !parser.isSet(noNetworkOption);
    // Where it is missing, the first lookup says so, once.
    coverOptions.helper = HelperLocation::find(QStringLiteral("velorin-music")).path;
    CoverStore covers(coverOptions);
    MprisSource source(bus, &covers, options);
    SocketDeviceLink link;
    PlayerEndpoint::Options endpointOptions;
    endpointOptions.adoptsSaverOnEcho = true;
    PlayerEndpoint endpoint(&link, &source, endpointOptions);
    const DeviceStatus status = endpoint.start();
    if (!status.isOk())
        return ProgramCommandLine::deviceError(PlayerMessages::SendDevice, status.description,
                                               status.code == DeviceErrorCode::DeviceBusy);
    // Only once the device is ours: a second bridge must not take the first one's covers. Titles
    // matter more than covers: without a folder for them, the bridge runs on.
    if (const QString error = covers.open(); !error.isEmpty())
        ProgramCommandLine::printError(
            QStringLiteral("covers: %1; running without covers").arg(error));
    source.start();
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });

    std::printf("velorin-mpris: following MPRIS players; receiving on %s/%s\n",
                qPrintable(link.directory()), qPrintable(PlayerMessages::SendDevice));
    std::fflush(stdout);
    // The covers' store kills and reaps its music helpers as it goes; a bridge that dies takes
    // them with it (their parent-death signal).
    return app.exec();
}
