// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The user's private runtime folder, where the device folder and the one-copy lock live.
//
// The first of these that is usable and leaves the room a caller asks for (a socket address
// holds 107 bytes of path):
//   1. $XDG_RUNTIME_DIR when it is set and not empty, and is a directory (not a symbolic link)
//      that belongs to the user with mode 0700. One that is not could be someone else's, or
//      entered by them: it is passed over, with the reason in Result::notice, so that the lock
//      and the devices still have one safe place that every program of the user agrees on.
//   2. /run/user/<uid> when it exists, is such a directory and is ours: the session's folder,
//      found also by a program that a launcher started with a stripped environment, so that it
//      meets the programs that do see $XDG_RUNTIME_DIR. Never made here.
//   3. "velorin-<host>" under the user's cache home ($XDG_CACHE_HOME, else ~/.cache), made with
//      mode 0700: inside the user's own home, no other user can make it first.
//   4. "velorin-<uid>" in /tmp, only when every folder above leaves too little room: the one
//      place short enough for any device name. Another user can make it first there, so it is
//      held to the same checks and refused, with the reason, when it fails them.
// A folder that is too long is passed over; a name is never cut to fit.
namespace RuntimeDirectory {

struct Result
{
    QString path; // empty when there is no usable folder
    QString problem; // one line saying why, when path is empty
    // When $XDG_RUNTIME_DIR was set but unsafe, and passed over: one line saying why, for the
    // caller to tell. Empty otherwise.
    QString notice;
};

// Where each candidate lies; tests put them in folders of their own.
struct Places
{
    QString runtimeDirectory; // $XDG_RUNTIME_DIR, empty when unset
    QString userRunDirectory; // /run/user/<uid>
    QString cacheHome; // $XDG_CACHE_HOME, else ~/.cache
    QString shortFolder; // /tmp/velorin-<uid>
    QString hostName;

    static Places fromEnvironment();
};

// Looks the folder up (and makes the ones that are ours to make) anew on every call. room is
// what the caller will append to the path, in bytes, so that every socket path it makes fits a
// socket address; 0 when it makes no sockets there. Says nothing itself: the caller knows what
// the missing folder costs and reports it.
Result locate(qsizetype room = 0);
Result locate(const Places &places, qsizetype room);

} // namespace RuntimeDirectory
