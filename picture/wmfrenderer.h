// SPDX-License-Identifier: MIT
#pragma once

// WMF rendering with libwmf. Plain C++ on purpose: libwmf's headers define macros (U8, U16) that
// break Qt's headers, so libwmf stays alone in wmfrenderer.cpp.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace WmfRenderer {

// A picture as played: width * height premultiplied ARGB32 values, rows top to bottom.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Plays the metafile in data (size bytes, still owned by the caller and only read) as large as
// fits in maxWidth x maxHeight with the shape of the picture's bounds, into picture. False when
// libwmf rejects the file or no usable font is installed (libwmf refuses every file without one,
// text or not).
bool render(const unsigned char *data, std::size_t size, int maxWidth, int maxHeight,
            Picture *picture);

} // namespace WmfRenderer
