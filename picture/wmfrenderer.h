// SPDX-License-Identifier: MIT
#pragma once

// WMF rendering with libwmf. Plain C++ on purpose: libwmf's headers define macros (U8, U16) that
// break Qt's headers, so libwmf stays alone in wmfrenderer.cpp.

#include <cstddef>
#include <cstdint>

namespace WmfRenderer {

// Plays the metafile in data (size bytes, still owned by the caller and only read) onto a
// width x height canvas: as large as fits with the shape of the picture's bounds, centred, the
// rest transparent. On success
// pixels (width * height values, which the caller provides) holds premultiplied ARGB32, rows top
// to bottom, and the result is true. False when libwmf rejects the file or no usable font is
// installed (libwmf refuses every file without one, text or not).
bool render(const unsigned char *data, std::size_t size, int width, int height,
            std::uint32_t *pixels);

} // namespace WmfRenderer
