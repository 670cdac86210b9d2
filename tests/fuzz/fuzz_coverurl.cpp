// SPDX-License-Identifier: MIT
// Fuzz target: any bytes as a player's art URL, and as the bytes of a cover. Telling what a URL
// names and decoding a data: URL never crash and keep their limits; only pictures pass the
// content check. No file is read: a file:// URL is only resolved.
#include "coverlookup.h"
#include "picturecontent.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr qint64 MaxBytes = 64 * 1024;

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString url = QString::fromUtf8(bytes);

    const CoverLookup::ArtSource source = CoverLookup::resolve(url);
    check((source.kind == CoverLookup::ArtSource::Kind::File) == !source.path.isEmpty());
    check(source.kind != CoverLookup::ArtSource::Kind::File
          || source.path.startsWith(QLatin1Char('/')));

    const auto decoded = CoverLookup::decodeData(url, MaxBytes);
    check(!decoded || (!decoded->isEmpty() && decoded->size() <= MaxBytes));
    check(!decoded || source.kind == CoverLookup::ArtSource::Kind::Data);
    if (decoded)
        PictureContent::isPicture(*decoded);

    PictureContent::isPicture(bytes);
    return 0;
}
