// SPDX-License-Identifier: MIT
// velorin-music: the bridge's reader of music files. One process serves a run of files under
// per-file limits: a hostile file can at worst end the helper, never the bridge.
#include "musicprogram.h"

int main(int argc, char **argv)
{
    return MusicProgram::run(argc, argv);
}
