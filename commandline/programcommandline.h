// SPDX-License-Identifier: MIT
#pragma once

#include <QCommandLineParser>
#include <QString>

#include <optional>

// The command line of one helper program, read the way every one of them reads it: --help and
// --version print to standard output and end with 0; an unknown option, an option without its
// value, or an argument the program takes none of prints "PROGRAM: REASON" and the usage lines to
// standard error and ends with ExitUsage. The program's other failures print their one line
// through printError() and end with ExitFailure.
//
// Every line a program prints on standard error reads "PROGRAM: message", its own and those of
// its components' logging categories alike (formatMessages()); the categories still choose what
// is printed, through QT_LOGGING_RULES.
class ProgramCommandLine
{
public:
    // Every program's exit statuses: 0 done; 1 a failure worth retrying; 2 a usage or
    // configuration error; 3 the devices are held by another program. User units don't restart
    // a program on 2 or 3, which only the user can mend.
    static constexpr int ExitFailure = 1;
    static constexpr int ExitUsage = 2;
    static constexpr int ExitDevicesHeld = 3;

    enum class Positionals { Refused, Allowed };

    // Names the application (its QCoreApplication must exist) program, the word that begins every
    // line printed, and gives it the build's version. usage is one or more whole lines, each
    // ending in "\n", and is kept, not copied: a string constant. --help and --version are the
    // first options.
    ProgramCommandLine(const QString &program, const char *usage, const QString &description);

    // For the program's own options and positional arguments, before parse().
    QCommandLineParser &parser() { return m_parser; }

    // Reads the application's arguments. The exit status when the program is done (help or
    // version printed, or a usage error reported), nothing when it goes on.
    std::optional<int> parse(Positionals positionals = Positionals::Refused);

    // "PROGRAM: text" on standard error, PROGRAM being the application's name.
    static void printError(const QString &text);

    // Makes every message of Qt's logging read "program: message", as printError() does, without
    // the category's name that Qt puts first by default. The constructor calls it; a program
    // without a ProgramCommandLine (the saver, whose application name is its settings' "Velorin")
    // calls it itself, first thing. QT_MESSAGE_PATTERN, set by a user who wants more, still wins.
    static void formatMessages(const QString &program);
    // "cannot receive on DEVICE: REASON" through printError(), and the status to exit with:
    // ExitDevicesHeld when another program holds the device (a player, or the other bridge; a
    // restart would only meet it again), ExitFailure otherwise.
    static int deviceError(const QString &device, const QString &reason, bool isHeld);
    // printError(text) and the usage lines; returns ExitUsage.
    int usageError(const QString &text) const;

private:
    const char *m_usage;
    QCommandLineParser m_parser;
};
