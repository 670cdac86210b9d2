// SPDX-License-Identifier: MIT
// metafile-fixture: writes a small WMF or EMF with libUEMF for the picture tests, a top half and
// a bottom half of two colours.
//
//   metafile-fixture wmf|emf <path> <width> <height> <top RRGGBB> <bottom RRGGBB> [<EMF text>]
//
// An EMF with text also draws it, in one line near its top left.
//
// A program of its own, not a function in the tests: libUEMF and libwmf both export a function
// named wmf_free, so the two libraries cannot share a process that calls both.

#include <uwmf.h> // includes uemf.h

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Colour
{
    uint8_t red, green, blue;
};

bool parseColour(const char *text, Colour *colour)
{
    if (std::strlen(text) != 6)
        return false;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    if (*end)
        return false;
    *colour = { uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value) };
    return true;
}

U_COLORREF colourRef(const Colour &colour)
{
    return colorref3_set(colour.red, colour.green, colour.blue);
}

bool writeWmf(const char *path, int width, int height, const Colour bands[2])
{
    WMFTRACK *track = nullptr;
    WMFHANDLES *handles = nullptr;
    if (wmf_start(path, 4096, 4096, &track) != 0)
        return false;
    if (wmf_htable_create(16, 16, &handles) != 0) {
        wmf_free(&track);
        return false;
    }
    const auto append
        = [&](char *record) { wmf_append(reinterpret_cast<U_METARECORD *>(record), track, 1); };

    // A placeable header at 96 units per inch: the drawing is width x height logical units.
    U_PAIRF inches { float(width) / 96.f, float(height) / 96.f };
    wmf_header_append(reinterpret_cast<U_METARECORD *>(U_WMRHEADER_set(&inches, 96)), track, 1);
    append(U_WMRSETWINDOWORG_set(point16_set(0, 0)));
    append(U_WMRSETWINDOWEXT_set(point16_set(int16_t(width), int16_t(height))));
    uint32_t pen = 0;
    append(wcreatepenindirect_set(&pen, handles, U_PEN_set(U_PS_NULL, 0, colorref3_set(0, 0, 0))));
    append(wselectobject_set(pen, handles));
    const int middle = height / 2;
    const int rows[2][2] = { { 0, middle }, { middle, height } };
    for (int i = 0; i < 2; ++i) {
        uint32_t brush = 0;
        append(wcreatebrushindirect_set(&brush, handles,
                                        U_WLOGBRUSH_set(U_BS_SOLID, colourRef(bands[i]), 0)));
        append(wselectobject_set(brush, handles));
        append(U_WMRRECTANGLE_set(U_RECT16_set(point16_set(0, int16_t(rows[i][0])),
                                               point16_set(int16_t(width), int16_t(rows[i][1])))));
        append(wdeleteobject_set(&brush, handles));
    }
    append(U_WMREOF_set());
    const int finished = wmf_finish(track);
    wmf_free(&track);
    wmf_htable_free(&handles);
    return finished == 0;
}

bool writeEmf(const char *path, int width, int height, const Colour bands[2], const char *text)
{
    EMFTRACK *track = nullptr;
    EMFHANDLES *handles = nullptr;
    if (emf_start(path, 4096, 4096, &track) != 0)
        return false;
    if (emf_htable_create(16, 16, &handles) != 0) {
        emf_free(&track);
        return false;
    }
    const auto append
        = [&](char *record) { emf_append(reinterpret_cast<U_ENHMETARECORD *>(record), track, 1); };

    // Bounds in device pixels (inclusive), frame in hundredths of a millimetre at 96 dpi.
    const U_RECTL bounds = rectl_set(pointl_set(0, 0), pointl_set(width - 1, height - 1));
    const U_RECTL frame
        = rectl_set(pointl_set(0, 0), pointl_set(width * 2540 / 96, height * 2540 / 96));
    append(U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr, sizel_set(1920, 1080),
                           sizel_set(508, 286), 0));
    uint32_t pen = 0;
    append(createpen_set(&pen, handles,
                         logpen_set(U_PS_NULL, point32_set(0, 0), colorref3_set(0, 0, 0))));
    append(selectobject_set(pen, handles));
    const int middle = height / 2;
    const int rows[2][2] = { { 0, middle }, { middle, height } };
    for (int i = 0; i < 2; ++i) {
        uint32_t brush = 0;
        append(createbrushindirect_set(&brush, handles,
                                       logbrush_set(U_BS_SOLID, colourRef(bands[i]), 0)));
        append(selectobject_set(brush, handles));
        append(U_EMRRECTANGLE_set(
            rectl_set(pointl_set(0, rows[i][0]), pointl_set(width, rows[i][1]))));
    }
    if (text) {
        // One line of text near the top left, as EMR_EXTTEXTOUTW with a fixed advance per
        // character.
        size_t length = 0;
        uint16_t *utf16 = U_Utf8ToUtf16le(text, 0, &length);
        if (!utf16)
            return false;
        std::vector<uint32_t> advances(length ? length : 1, 8);
        char *string
            = emrtext_set(pointl_set(1, 1), U_NUM_STR(length), 2, utf16, 0,
                          rectl_set(pointl_set(0, 0), pointl_set(width, height)), advances.data());
        std::free(utf16);
        if (!string)
            return false;
        append(U_EMREXTTEXTOUTW_set(bounds, U_GM_COMPATIBLE, 1.0f, 1.0f,
                                    reinterpret_cast<PU_EMRTEXT>(string)));
        std::free(string);
    }
    append(U_EMREOF_set(0, nullptr, track));
    const int finished = emf_finish(track, handles);
    emf_free(&track);
    emf_htable_free(&handles);
    return finished == 0;
}

} // namespace

int main(int argc, char **argv)
{
    Colour bands[2];
    const bool hasText = argc == 8 && std::strcmp(argv[1], "emf") == 0;
    const int width = argc == 7 || hasText ? std::atoi(argv[3]) : 0;
    const int height = argc == 7 || hasText ? std::atoi(argv[4]) : 0;
    if ((argc != 7 && !hasText) || width <= 0 || height <= 0 || width > 32767 || height > 32767
        || !parseColour(argv[5], &bands[0]) || !parseColour(argv[6], &bands[1])) {
        std::fputs("usage: metafile-fixture wmf|emf <path> <width> <height> <top RRGGBB> "
                   "<bottom RRGGBB> [<EMF text>]\n",
                   stderr);
        return 2;
    }
    bool ok = false;
    if (std::strcmp(argv[1], "wmf") == 0)
        ok = writeWmf(argv[2], width, height, bands);
    else if (std::strcmp(argv[1], "emf") == 0)
        ok = writeEmf(argv[2], width, height, bands, hasText ? argv[7] : nullptr);
    if (!ok)
        std::fprintf(stderr, "metafile-fixture: cannot write %s\n", argv[2]);
    return ok ? 0 : 1;
}
