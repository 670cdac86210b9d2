// SPDX-License-Identifier: MIT
// velorin-mpd: tells the saver what an MPD server plays, on this machine or another, and passes
// the saver's keys on to it.

#include "coverfolder.h"
#include "mpdclient.h"
#include "mpdsource.h"
#include "playerendpoint.h"
#include "programcommandline.h"
#include "socketdevicelink.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int ExitFailure = ProgramCommandLine::ExitFailure;

const char Usage[] = "usage: velorin-mpd [--host HOST] [--port PORT]\n";

}

int main(int argc, char *argv[])
{
    // The application object exists before anything else, and its event loop, run at the end, is
    // where the client's queued snapshots, losses and refusals arrive.
    QCoreApplication app(argc, argv);
    ProgramCommandLine commandLine(
        QStringLiteral("velorin-mpd"), Usage,
        QStringLiteral(
            "Tells the Velorin screen saver what an MPD server plays (answering on the devices\n"
            "cdj and cdjr as a player does), with the song that plays next and the covers the\n"
            "server has, and passes the saver's playlist keys on to it. Runs until interrupted.\n"
            "\n"
            "The server is found as MPD's own clients find it: MPD_HOST (a host name,\n"
            "password@host, a socket's path or @name) and MPD_PORT, else MPD's defaults.\n"
            "Covers live in velorin-mpd/ under $XDG_RUNTIME_DIR.\n"
            "Exit status: 0 done, 1 the devices failed, 2 usage error or a password the server\n"
            "refuses, 3 another program serves the devices."));
    QCommandLineParser &parser = commandLine.parser();
    const QCommandLineOption hostOption(
        QStringLiteral("host"),
        QStringLiteral("The server: a host name or address, password@host, a socket's path or "
                       "@name (default: MPD_HOST, else MPD's default)."),
        QStringLiteral("HOST"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("The server's TCP port (default: MPD_PORT, else 6600)."),
        QStringLiteral("PORT"));
    parser.addOptions({ hostOption, portOption });

    // A status that is set means main ends with it at once; an unset one means the options were
    // read and the program goes on.
    if (const auto status = commandLine.parse())
        return *status;

    MpdClient::Options options;
    options.host = parser.value(hostOption).toUtf8();
    // An unset --host leaves the host empty, which MpdClient takes as MPD_HOST, else MPD's
    // default; only an explicit empty value is refused.
    if (parser.isSet(hostOption) && options.host.isEmpty())
        return commandLine.usageError(QStringLiteral("--host needs a server"));
    if (parser.isSet(portOption)) {
        bool isNumber = false;
        // Example: "6600" gives 6600, while "0", "70000" or "-1" are refused. An unset --port
        // leaves the port at 0, which means MPD_PORT, else MPD's default.
        const uint port = parser.value(portOption).toUInt(&isNumber);
        if (!isNumber || port == 0 || port > 65535)
            return commandLine.usageError(QStringLiteral("--port needs a number from 1 to 65535"));
        options.port = port;
    }

    // From here on SIGINT, SIGTERM or SIGHUP ends the loop, so that the devices are detached and
    // the covers removed as on any other exit.
    TerminationSignals termination;
    // The error text names pipe, and errno still holds the failure from setting the signals up.
    if (!termination.isActive()) {
        ProgramCommandLine::printError(
            QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return ExitFailure;
    }

    // The order of declaration matters: the client is destroyed before the covers. Its destructor
    // joins the worker, so the worker never writes into a folder that is already gone.
    CoverFolder covers(CoverFolder::defaultDirectory(QStringLiteral("velorin-mpd")));
    MpdClient client(options);
    MpdSource source(&client);
    SocketDeviceLink link;
    PlayerEndpoint::Options endpointOptions;
    endpointOptions.adoptsSaverOnEcho = true;
    PlayerEndpoint endpoint(&link, &source, endpointOptions);
    // The busy flag separates another program holding the device, which the help text gives exit
    // status 3, from the other device failures, which get status 1.
    const DeviceStatus status = endpoint.start();
    if (!status.isOk())
        return ProgramCommandLine::deviceError(PlayerMessages::SendDevice, status.description,
                                               status.code == DeviceErrorCode::DeviceBusy);
    // Only once the device is ours: a second bridge must not take the first one's covers. Titles
    // matter more than covers: without a folder for them, the bridge runs on.
    if (const QString error = covers.open(); error.isEmpty())
        client.setCovers(&covers, CoverFolder::MaxBytes);
    else
        ProgramCommandLine::printError(
            QStringLiteral("covers: %1; running without covers").arg(error));
    // The worker has already ended on a refused password and makes no further tries, so the
    // program leaves with the usage status, which the help text gives as 2.
    QObject::connect(&client, &MpdClient::passwordRefused, &app, [&client](const QString &why) {
        ProgramCommandLine::printError(
            QStringLiteral("%1 refuses: %2 (a password goes in MPD_HOST as password@host)")
                .arg(client.serverName(), why));
        QCoreApplication::exit(ProgramCommandLine::ExitUsage);
    });
    // Leaving the loop with status 0 lets the destructors run, which detach the devices and remove
    // the covers.
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });
    // The worker copies the options when it is created, so setCovers must come before this call.
    client.start();

    std::printf("velorin-mpd: following %s; receiving on %s/%s\n", qPrintable(client.serverName()),
                qPrintable(link.directory()), qPrintable(PlayerMessages::SendDevice));
    // The line is flushed so that it is written out before the loop starts, even when stdout is a
    // pipe.
    std::fflush(stdout);
    return app.exec();
}
