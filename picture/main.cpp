// SPDX-License-Identifier: MIT
// velorin-picture: the saver's picture decoder. One process serves a run of pictures under
// per-picture limits: a hostile file can at worst spoil the pictures decoded after it in the same
// run, never the saver (helperprogram.cpp says how).
#include "helperprogram.h"

int main(int argc, char **argv)
{
    return HelperProgram::run(argc, argv);
}
