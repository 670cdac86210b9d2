// SPDX-License-Identifier: MIT
// velorin-link: send one message to a device, or print the messages a device receives.

#include "programcommandline.h"
#include "socketdevicelink.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

constexpr int ExitFailure = ProgramCommandLine::ExitFailure;

const char Usage[] = "usage: velorin-link send DEVICE MESSAGE\n"
                     "       velorin-link listen DEVICE\n";

// One message, one line: a backslash is doubled and a line break becomes backslash n, so that
// reading line by line and undoing those two gives back every message as sent.
QByteArray escapedLine(const QString &message)
{
    const QByteArray text = message.toUtf8();
    QByteArray line;
    line.reserve(text.size() + 1);
    for (const char c : text) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    return line;
}

int runSend(const QString &device, const QString &message)
{
    SocketDeviceLink link;
    DeviceStatus status = link.AttachDevice(device, DeviceType::Transmit);
    if (status.isOk())
        status = link.SendToDevice(device, message);
    if (!status.isOk()) {
        ProgramCommandLine::printError(
            QStringLiteral("cannot send to %1: %2").arg(device, status.description));
        return ExitFailure;
    }
    return 0;
}

int runListen(QCoreApplication &app, const QString &device)
{
    // The loop ends on SIGINT, SIGTERM or SIGHUP, so the link is detached and its socket file
    // removed as on any other exit.
    TerminationSignals termination;
    if (!termination.isActive()) {
        ProgramCommandLine::printError(
            QStringLiteral("cannot listen on %1: pipe: %2")
                .arg(device, QString::fromLocal8Bit(std::strerror(errno))));
        return ExitFailure;
    }
    // A reader that goes away must not kill us before we detach; the failed write ends the loop.
    std::signal(SIGPIPE, SIG_IGN);

    SocketDeviceLink link;
    const DeviceStatus status = link.AttachDevice(device, DeviceType::Receive);
    if (!status.isOk()) {
        ProgramCommandLine::printError(
            QStringLiteral("cannot listen on %1: %2").arg(device, status.description));
        return ExitFailure;
    }

    int exitCode = 0;
    QObject::connect(&termination, &TerminationSignals::received, &app, [&app] { app.exit(0); });
    QObject::connect(
        &link, &DeviceLink::SlinkeDeviceEvent, &app, [&](const QString &, const QString &message) {
            const QByteArray line = escapedLine(message);
            if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size())
                || std::fflush(stdout) != 0) {
                exitCode = ExitFailure;
                link.DetachDevice(device);
                app.exit(ExitFailure);
            }
        });
    const int loopCode = app.exec();
    link.DetachDevice(device);
    return exitCode != 0 ? exitCode : loopCode;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ProgramCommandLine commandLine(
        QStringLiteral("velorin-link"), Usage,
        QStringLiteral(
            "Send a message to a Velorin device, or print what a device receives.\n"
            "\n"
            "  send DEVICE MESSAGE  send MESSAGE, as given, to DEVICE; fails at once when no\n"
            "                       program listens on DEVICE or its queue is full.\n"
            "  listen DEVICE        receive on DEVICE and print each message on a line of its\n"
            "                       own until interrupted (SIGINT or SIGTERM). In a printed\n"
            "                       message a backslash is written \\\\ and a line break \\n, so\n"
            "                       a message is always exactly one line.\n"
            "\n"
            "Devices live in $VELORIN_DEVICE_DIR when set, otherwise in velorin/ under\n"
            "$XDG_RUNTIME_DIR. A device name is 1 to 64 of A-Z a-z 0-9 _ - .\n"
            "Exit status: 0 done, 1 the device link failed, 2 usage error."));
    QCommandLineParser &parser = commandLine.parser();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("send or listen"));
    parser.addPositionalArgument(QStringLiteral("device"), QStringLiteral("device name"));
    parser.addPositionalArgument(QStringLiteral("message"), QStringLiteral("text, for send"),
                                 QStringLiteral("[message]"));
    // A message may well start with "-": nothing after the command is read as an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    if (const auto status = commandLine.parse(ProgramCommandLine::Positionals::Allowed))
        return *status;

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return commandLine.usageError(QStringLiteral("missing command"));
    const QString &command = args.first();
    if (command == QLatin1String("send")) {
        if (args.size() != 3)
            return commandLine.usageError(QStringLiteral("send takes a device and a message"));
        return runSend(args.at(1), args.at(2));
    }
    if (command == QLatin1String("listen")) {
        if (args.size() != 2)
            return commandLine.usageError(QStringLiteral("listen takes a device"));
        return runListen(app, args.at(1));
    }
    return commandLine.usageError(QStringLiteral("unknown command: %1").arg(command));
}
