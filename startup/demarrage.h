// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <optional>

// Start-up: which window, if any, a command line opens.
//
// Screen-saver hosts start the program with a switch: "/S" runs the saver, "/C" opens the options
// window, "/P" (preview) and "/A" (change password) have nothing to do here. Only the first two
// characters count, whatever case; anything unrecognised, including nothing, runs the saver.
namespace Demarrage {

enum class Mode { Preview, Configure, Password, Saver };

// The arguments without the program's own path, joined with blanks as a command line.
QString commandLine(const QStringList &arguments);

// The mode a command line selects.
Mode chooseMode(const QString &commandLine);

// "--help" or "-h", and "--version", as the first argument ask for text on standard output
// instead of a window. Everything else keeps its meaning as a switch.
enum class Info { None, Help, Version };
Info infoRequest(const QStringList &arguments);

// The id of an X window as a host gives it: hexadecimal with "0x" (xscreensaver) or decimal
// (xsecurelock), surrounded by blanks or not. Nothing for anything else, for 0 and for a value
// beyond 32 bits: a mistyped id must not end up naming some other window.
std::optional<quint32> parseWindowId(const QString &text);

// How a run starts once the switches and the host's environment are read.
//
// A window id puts the saver inside that window (embedded): from "--window-id ID" (or
// "--window-id=ID", or the X toolkit's "-window-id ID" and "-window-id=ID") anywhere on the
// command line, or else from $XSCREENSAVER_WINDOW unless the
// command line asks for the options window, preview or password. "--root" and "-root", which the
// hosts add, mean nothing of their own: without a window id they run the saver in its own window
// as before. An id that can't be read is an error, never a silent fall back to a full-screen
// window over the host's.
struct Launch
{
    Mode mode = Mode::Saver;
    std::optional<quint32> windowId; // set: embedded in that window
    QString error; // not empty: print it and end with status 2

    bool isEmbedded() const { return windowId.has_value(); }
    // The one-copy lock holds for the saver's own window only: a host starts one copy per
    // monitor, and a copy it starts must never end on its own.
    bool usesInstanceLock() const { return !isEmbedded(); }
};

// arguments without the program's path; hostWindow is $XSCREENSAVER_WINDOW, empty when unset.
Launch chooseLaunch(const QStringList &arguments, const QString &hostWindow);

// The Debian package that brings the Qt platform plugin a message of Qt's says it could not find
// ("Could not find the Qt platform plugin \"wayland\" in \"\""): qt6-wayland for wayland,
// qt6-qpa-plugins for xcb and the others of Qt's base. Empty for any other message.
QString platformPluginPackage(const QString &qtMessage);

// What --help prints: the switches and what they do.
QString usage();

}
