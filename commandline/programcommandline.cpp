// SPDX-License-Identifier: MIT
#include "programcommandline.h"

#include <QCoreApplication>

#include <cstdio>

ProgramCommandLine::ProgramCommandLine(const QString &program, const char *usage,
                                       const QString &description)
    : m_usage(usage)
{
    QCoreApplication::setApplicationName(program);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELORIN_VERSION));
    formatMessages(program);
    m_parser.setApplicationDescription(description);
    m_parser.addHelpOption();
    m_parser.addVersionOption();
}

// Checks run in a fixed order: a parse failure first, then --help, then --version, then stray
// positionals. So "prog --help --version extra" prints only the help and yields 0.
std::optional<int> ProgramCommandLine::parse(Positionals positionals)
{
    // An unknown option or an option missing its value fails here and yields ExitUsage (2) before
    // help or version is looked at.
    if (!m_parser.parse(QCoreApplication::arguments()))
        return usageError(m_parser.errorText());
    // Not QCommandLineParser::process(): its texts and exit statuses are not this program's.
    if (m_parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(m_parser.helpText()), stdout);
        return 0;
    }
    if (m_parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), VELORIN_VERSION);
        return 0;
    }
    // Only the first stray argument is named; with Allowed, positionals are left for the caller to
    // read.
    if (positionals == Positionals::Refused && !m_parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument: %1")
                              .arg(m_parser.positionalArguments().constFirst()));
    return std::nullopt;
}

void ProgramCommandLine::printError(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(text));
}

void ProgramCommandLine::formatMessages(const QString &program)
{
    qSetMessagePattern(program + QStringLiteral(": %{message}"));
}

int ProgramCommandLine::deviceError(const QString &device, const QString &reason, bool isHeld)
{
    printError(QStringLiteral("cannot receive on %1: %2").arg(device, reason));
    // The returned status is the caller's to exit with: 3 when held, 1 otherwise.
    return isHeld ? ExitDevicesHeld : ExitFailure;
}

int ProgramCommandLine::usageError(const QString &text) const
{
    printError(text);
    // m_usage is printed through the stored pointer, so the string it points to must outlive this
    // object.
    std::fputs(m_usage, stderr);
    return ExitUsage;
}
