// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The user's private runtime folder, where the device folder and the one-copy lock live.
//
// $XDG_RUNTIME_DIR when it is set and not empty; it must then be a directory (not a symbolic
// link) that belongs to the user with mode 0700. Without it, "velorin-runtime-<uid>" in the
// temporary folder ($TMPDIR, else /tmp), made with mode 0700 when missing and held to the same
// checks: in a folder every user can write, another user may have made it first, or put a
// symbolic link in its place, to read or redirect what we keep there.
namespace RuntimeDirectory {

struct Result
{
    QString path; // empty when there is no usable folder
    QString problem; // one line saying why, when path is empty
};

// Looks the folder up (and makes it) anew on every call. The first failure in a process is also
// written to standard error as one line, so a program that can do without the folder still says
// why the lock or the devices are missing; later failures only return it.
Result locate();

} // namespace RuntimeDirectory
