// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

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

// What --help prints: the switches and what they do.
QString usage();

}
