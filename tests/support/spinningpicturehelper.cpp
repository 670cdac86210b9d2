// SPDX-License-Identifier: MIT
// spinning-picture-helper: velorin-picture's own program around a decoder that costs CPU time on
// demand, with one second of CPU per picture (and up to one more), so that a test can watch the
// per-picture limit at work without minutes of spinning. A file whose bytes start with "burn"
// costs about 0.7 s of CPU, one with "spin" never ends; both decode to one grey pixel. Anything
// else is decoded as velorin-picture decodes it.
#include "helperprogram.h"

#include <QByteArray>
#include <QImage>

#include <ctime>

namespace {

double cpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

DecodedPicture decode(const QByteArray &data, const QSize &size, const PictureTarget &target)
{
    const bool isEndless = data.startsWith("spin");
    if (!isEndless && !data.startsWith("burn"))
        return decodePictureData(data, size, PictureLimits(), target);
    const double start = cpuSeconds();
    // The clock is read on every turn, endless or not.
    while (cpuSeconds() - start < 0.7 || isEndless) { }
    DecodedPicture picture;
    picture.image = QImage(1, 1, QImage::Format_RGB32);
    picture.image.fill(Qt::gray);
    return picture;
}

} // namespace

int main(int argc, char **argv)
{
    HelperProgram::Settings settings;
    settings.decode = decode;
    settings.cpuSecondsPerPicture = 1;
    return HelperProgram::run(argc, argv, settings);
}
