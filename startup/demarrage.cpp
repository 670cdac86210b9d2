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

}
