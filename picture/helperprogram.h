// SPDX-License-Identifier: MIT
#pragma once

#include "picturedecoder.h"

#include <QByteArray>
#include <QSize>

#include <functional>

// velorin-picture's program: decodes picture files for the saver and hands over their pixels (the
// invocations and the format are in picturewire.h). A library so that a test can run the same
// program around a decoder of its own (one that spins, say).
namespace HelperProgram {

struct Settings
{
    // Decodes a file's bytes for a field of the size given; target, when set, offers the saver's
    // buffer for the pixels (see PictureTarget).
    std::function<DecodedPicture(const QByteArray &data, const QSize &size,
                                 const PictureTarget &target)>
        decode = [](const QByteArray &data, const QSize &size, const PictureTarget &target) {
            return decodePictureData(data, size, PictureLimits(), target);
        };
    // The CPU time each picture may take, beyond the whole seconds the run has used before it: so
    // between this and one second more. Below the saver's five-second wall-clock limit, so that a
    // decoder spinning on the CPU dies from SIGXCPU; the wall-clock limit still catches one
    // blocked on I/O.
    int cpuSecondsPerPicture = 3;
};

// Runs the program with the command line given; returns its exit status, or does not return.
int run(int argc, char **argv, const Settings &settings = Settings());

} // namespace HelperProgram
