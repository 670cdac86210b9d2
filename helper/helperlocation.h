// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// Where a program finds a helper program of its (velorin-picture, velorin-music): first where the
// install puts it (libexec/velorin/ beside bin/, reached from the program's folder), then beside
// the program, as in the build tree.
namespace HelperLocation {

struct Lookup
{
    QString path; // the first candidate that is an executable file, else the last candidate
    bool isFound = false;
    QStringList folders; // where it was looked for, in order, for a line saying it is missing
};

// The helper called name for a program in programFolder.
Lookup find(const QString &programFolder, const QString &name);

// The same for the running program.
Lookup find(const QString &name);

} // namespace HelperLocation
