// SPDX-License-Identifier: MIT
#include "demarrage.h"

namespace Demarrage {

QString commandLine(const QStringList &arguments)
{
    return arguments.join(QLatin1Char(' '));
}

Mode chooseMode(const QString &commandLine)
{
    const QString switchText = commandLine.left(2).toUpper();
    if (switchText == QLatin1String("/P"))
        return Mode::Preview;
    if (switchText == QLatin1String("/C"))
        return Mode::Configure;
    if (switchText == QLatin1String("/A"))
        return Mode::Password;
    return Mode::Saver;
}

Info infoRequest(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return Info::None;
    const QString &first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return Info::Help;
    if (first == QLatin1String("--version"))
        return Info::Version;
    return Info::None;
}

QString usage()
{
    return QStringLiteral(
        "Usage: velorin [/S | /C | /P | /A]\n"
        "Shows what the music player beside it is playing, full screen; a key, a click or a\n"
        "mouse movement ends it.\n"
        "\n"
        "  /S         run the saver (also with no argument, or anything unrecognised)\n"
        "  /C         open the options window (colours, fallback saver, default picture)\n"
        "  /P, /A     do nothing (preview and password, which other hosts ask for)\n"
        "  -h, --help     print this help and exit\n"
        "  --version      print the version and exit\n"
        "\n"
        "Only the first two characters of the command line count, in any case (/s, /c:1234).\n"
        "While it runs, Enter plays, and with Num Lock on keypad 0 stops, 1 goes back, 3 goes\n"
        "on and . pauses. Settings: ~/.config/Velorin/Velorin.conf.\n");
}

}
