// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace HelperPath {

// Where the picture-decoding helper velorin-picture is looked for, for a program in programFolder:
// first where the install puts it (libexec/velorin/ beside bin/, reached from programFolder), then
// beside the program, as in the build tree.
struct Lookup
{
    QString path; // the first candidate that is an executable file, else the last candidate
    bool isFound = false;
};
Lookup find(const QString &programFolder);

// The helper for the running program. When none is found, says so in one line (velorin.picture),
// once per process, and returns a path that does not start: every picture then fails to load
// and the saver shows none.
QString pictureHelper();

}
