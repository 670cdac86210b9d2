// SPDX-License-Identifier: MIT
#include "demarrage.h"

#include <QRegularExpression>

#include <algorithm>

namespace Demarrage {

// Joined with single spaces, so the arguments "/c" and "1234" read as "/c 1234". An empty list
// gives an empty string, which chooseMode takes as Saver.
QString commandLine(const QStringList &arguments)
{
    return arguments.join(QLatin1Char(' '));
}

Mode chooseMode(const QString &commandLine)
{
    // Only the first two characters count, upper-cased: "/c:1234" gives "/C", so Configure. "/s",
    // an empty line or anything unrecognised falls through to Saver.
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
    // Only the first argument is looked at, so "--help" anywhere later in the list is no request.
    if (arguments.isEmpty())
        return Info::None;
    const QString &first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return Info::Help;
    if (first == QLatin1String("--version"))
        return Info::Version;
    return Info::None;
}

std::optional<quint32> parseWindowId(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    qulonglong value = 0;
    // The prefix is matched in any case, so "0X2A" and "0x2a" both give 42.
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // toULongLong would take a sign after the prefix; only hex digits are an id.
        const QString digits = trimmed.mid(2);
        static const QString hexDigits = QStringLiteral("0123456789abcdefABCDEF");
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
                return hexDigits.contains(c);
            }))
            return std::nullopt;
        value = digits.toULongLong(&ok, 16);
    } else {
        // The decimal form must be digits alone: "+5", "-5", "1 2" and an empty text give nothing.
        if (trimmed.isEmpty()
            || !std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        value = trimmed.toULongLong(&ok, 10);
    }
    // A failed conversion (more than 64 bits), zero, or anything above 32 bits is no id. For
    // example, "0x100000000" gives 4294967296, which is refused.
    if (!ok || value == 0 || value > 0xffffffffULL)
        return std::nullopt;
    return quint32(value);
}

Launch chooseLaunch(const QStringList &arguments, const QString &hostWindow)
{
    // "-window-id" is the X toolkit's spelling, which hacks written for xscreensaver take.
    static const QString options[]
        = { QStringLiteral("--window-id"), QStringLiteral("-window-id") };
    Launch launch;
    QStringList rest;
    std::optional<QString> given;
    // Each option takes its id either from the next argument or after '='. A later option replaces
    // an earlier id. Every other argument goes to rest, which alone chooses the mode.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const QString *option = std::find_if(
            std::begin(options), std::end(options), [&argument](const QString &name) {
                return argument == name || argument.startsWith(name + QLatin1Char('='));
            });
        if (option == std::end(options)) {
            rest.append(argument);
        } else if (argument == *option) {
            // A bare option as the last argument stops the scan and returns with only the error
            // set.
            if (i + 1 >= arguments.size()) {
                launch.error = QStringLiteral("%1 needs a window id").arg(*option);
                return launch;
            }
            given = arguments.at(++i);
        } else {
            given = argument.mid(option->size() + 1);
        }
    }

    launch.mode = chooseMode(commandLine(rest));
    QString idText;
    // An id given on the command line forces Saver whatever the rest says: "/c --window-id 0x2a"
    // draws the saver in window 42. The host's window is taken only when the mode is already Saver
    // and no option gave an id. Otherwise the launch has no window id.
    if (given) {
        idText = *given;
        launch.mode = Mode::Saver;
    } else if (launch.mode == Mode::Saver && !hostWindow.trimmed().isEmpty()) {
        idText = hostWindow;
    } else {
        return launch;
    }
    launch.windowId = parseWindowId(idText);
    // A text that is not an id keeps the chosen mode and sets the error, quoting the text.
    if (!launch.windowId)
        launch.error = QStringLiteral("not a window id: \"%1\"").arg(idText);
    return launch;
}

// Names the package that provides the plugin Qt's startup message says is missing. Any "wayland"
// plugin maps to qt6-wayland, and the listed base plugins map to qt6-qpa-plugins. An unknown
// plugin or a message without that phrase gives an empty string.
QString platformPluginPackage(const QString &qtMessage)
{
    static const QRegularExpression missing(
        QStringLiteral("Could not find the Qt platform plugin \"([^\"]+)\""));
    const QRegularExpressionMatch match = missing.match(qtMessage);
    if (!match.hasMatch())
        return {};
    const QString plugin = match.captured(1);
    if (plugin.startsWith(QLatin1String("wayland")))
        return QStringLiteral("qt6-wayland");
    static const QStringList base
        = { QStringLiteral("xcb"),   QStringLiteral("offscreen"), QStringLiteral("minimal"),
            QStringLiteral("eglfs"), QStringLiteral("linuxfb"),   QStringLiteral("vnc") };
    return base.contains(plugin) ? QStringLiteral("qt6-qpa-plugins") : QString();
}

QString usage()
{
    // "--root" needs no code of its own: it lands in the rest, whose first two characters "--"
    // choose Saver.
    return QStringLiteral(
        "Usage: velorin [/S | /C | /P | /A]\n"
        "       velorin [--root] [--window-id ID]\n"
        "       velorin --help | --version\n"
        "Shows what the music player beside it is playing, full screen; a key, a click or a\n"
        "mouse movement ends it.\n"
        "\n"
        "  /S         run the saver (also with no argument, or anything unrecognised)\n"
        "  /C         open the options window (colours, fallback saver, default picture)\n"
        "  /P, /A     do nothing (preview and password, which other hosts ask for)\n"
        "  --window-id ID draw inside the X window ID (hex 0x... or decimal) for a screen-saver\n"
        "                 host; $XSCREENSAVER_WINDOW does the same. The host owns the keys\n"
        "                 and the mouse there and ends the saver with SIGTERM. Also\n"
        "                 -window-id, as the X toolkit spells it.\n"
        "  --root, -root  accepted for screen-saver hosts; alone, the same as /S\n"
        "  -h, --help     print this help and exit\n"
        "  --version      print the version and exit\n"
        "\n"
        "Only the first two characters of the command line count, in any case (/s, /c:1234).\n"
        "While it runs, Enter plays, and with Num Lock on keypad 0 stops, 1 goes back, 3 goes\n"
        "on and . pauses. Settings: ~/.config/Velorin/Velorin.conf.\n");
}

}
