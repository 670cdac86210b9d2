// SPDX-License-Identifier: MIT
// Fuzz target: any bytes as a music file whose embedded cover the bridge looks for (FLAC, MP3,
// Ogg and MP4 through TagLib). Reading never crashes and never hands back more than its limit.
#include "embeddedpicture.h"

#include <cstdlib>

namespace {

constexpr qint64 MaxBytes = 64 * 1024;

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (EmbeddedPicture::fromBytes(bytes, MaxBytes).size() > MaxBytes)
        std::abort();
    return 0;
}
