// SPDX-License-Identifier: MIT
#pragma once

// velorin-music's program: finds the covers of music files for the bridge, in a process of its
// own under limits, so that a hostile file crashes, stalls or swells the helper and never the
// bridge (the invocation and the format are in musicwire.h).
namespace MusicProgram {

// Runs the program with the command line given; returns its exit status.
int run(int argc, char **argv);

} // namespace MusicProgram
