// SPDX-License-Identifier: MIT
// velorin-picture: the saver's picture decoder (see helperprogram.h).
#include "helperprogram.h"

int main(int argc, char **argv)
{
    return HelperProgram::run(argc, argv);
}
