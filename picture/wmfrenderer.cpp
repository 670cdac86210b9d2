// SPDX-License-Identifier: MIT
#include "wmfrenderer.h"

#include <fontconfig/fontconfig.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
// libwmf's bundled gd: the image its gd device hands over in wmf_gd_image mode, which libwmf
// never frees (gd's own destroy function is not exported).
#include <gd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace WmfRenderer {

namespace {

// libwmf maps every font in a metafile to one of the 13 standard PostScript fonts and then opens
// that font's file. As Debian builds it, it only knows the URW Type 1 files at one fixed path
// and, without them, refuses every metafile, even one without text. So each PostScript name is
// mapped here to whatever fontconfig offers for the matching generic family and style.
struct StandardFont
{
    const char *postScriptName;
    const char *family;
    int weight;
    int slant;
};

constexpr StandardFont StandardFonts[] = {
    { "Times-Roman", "serif", FC_WEIGHT_REGULAR, FC_SLANT_ROMAN },
    { "Times-Italic", "serif", FC_WEIGHT_REGULAR, FC_SLANT_ITALIC },
    { "Times-Bold", "serif", FC_WEIGHT_BOLD, FC_SLANT_ROMAN },
    { "Times-BoldItalic", "serif", FC_WEIGHT_BOLD, FC_SLANT_ITALIC },
    { "Helvetica", "sans-serif", FC_WEIGHT_REGULAR, FC_SLANT_ROMAN },
    { "Helvetica-Oblique", "sans-serif", FC_WEIGHT_REGULAR, FC_SLANT_OBLIQUE },
    { "Helvetica-Bold", "sans-serif", FC_WEIGHT_BOLD, FC_SLANT_ROMAN },
    { "Helvetica-BoldOblique", "sans-serif", FC_WEIGHT_BOLD, FC_SLANT_OBLIQUE },
    { "Courier", "monospace", FC_WEIGHT_REGULAR, FC_SLANT_ROMAN },
    { "Courier-Oblique", "monospace", FC_WEIGHT_REGULAR, FC_SLANT_OBLIQUE },
    { "Courier-Bold", "monospace", FC_WEIGHT_BOLD, FC_SLANT_ROMAN },
    { "Courier-BoldOblique", "monospace", FC_WEIGHT_BOLD, FC_SLANT_OBLIQUE },
    { "Symbol", "serif", FC_WEIGHT_REGULAR, FC_SLANT_ROMAN },
};

// The font file fontconfig picks for a family and style, or an empty string.
std::string matchFontFile(FcConfig *config, const StandardFont &font)
{
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return std::string();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(font.family));
    FcPatternAddInteger(pattern, FC_WEIGHT, font.weight);
    FcPatternAddInteger(pattern, FC_SLANT, font.slant);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue); // FreeType must scale it
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(config, pattern, &result);
    std::string file;
    FcChar8 *path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char *>(path);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// The PostScript-name-to-file list in the form libwmf takes (ending with an empty entry), built
// once per process. libwmf keeps the pointers, so the strings live as long as the process.
class FontTable
{
public:
    FontTable()
    {
        // A configuration of its own, released once the files are known. Matching against
        // fontconfig's default one leaves allocations that only FcFini() releases, and that is
        // not ours to call in a process where Qt uses fontconfig too.
        FcConfig *config = FcInitLoadConfigAndFonts();
        if (!config)
            return;
        for (const StandardFont &font : StandardFonts) {
            std::string file = matchFontFile(config, font);
            if (!file.empty()) {
                m_names.emplace_back(font.postScriptName);
                m_files.push_back(std::move(file));
            }
        }
        FcConfigDestroy(config);
        for (size_t i = 0; i < m_names.size(); ++i)
            m_mappings.push_back({ m_names[i].data(), m_files[i].data(), FT_ENCODING_NONE });
        m_mappings.push_back({ nullptr, nullptr, FT_ENCODING_NONE });
    }

    bool isEmpty() const { return m_names.empty(); }
    wmfMapping *mappings() { return m_mappings.data(); }

private:
    std::vector<std::string> m_names;
    std::vector<std::string> m_files;
    std::vector<wmfMapping> m_mappings;
};

// Frees a gd image the way libwmf's gd would (its allocations are plain malloc).
void destroyGdImage(gdImage *image)
{
    if (!image)
        return;
    if (image->pixels) {
        for (int row = 0; row < image->sy; ++row)
            std::free(image->pixels[row]);
        std::free(image->pixels);
    }
    if (image->tpixels) {
        std::free(image->_tpixels);
        std::free(image->tpixels);
    }
    std::free(image->polyInts);
    std::free(image->style);
    if (image->clip) {
        std::free(image->clip->list);
        std::free(image->clip);
    }
    std::free(image);
}

struct GdImageDeleter
{
    void operator()(gdImage *image) const { destroyGdImage(image); }
};

struct ApiDeleter
{
    void operator()(wmfAPI *api) const { wmf_api_destroy(api); }
};

// gd's true colour: 7-bit alpha where 0 is opaque and 127 transparent, then 8-bit red, green and
// blue. Returns premultiplied 0xAARRGGBB.
std::uint32_t premultipliedArgb(int gdColour)
{
    const std::uint32_t transparency = std::uint32_t(gdColour >> 24) & 0x7F;
    const std::uint32_t alpha = ((127 - transparency) * 255 + 63) / 127;
    const auto channel = [alpha](std::uint32_t value) { return (value * alpha + 127) / 255; };
    const std::uint32_t red = channel((std::uint32_t(gdColour) >> 16) & 0xFF);
    const std::uint32_t green = channel((std::uint32_t(gdColour) >> 8) & 0xFF);
    const std::uint32_t blue = channel(std::uint32_t(gdColour) & 0xFF);
    return (alpha << 24) | (red << 16) | (green << 8) | blue;
}

} // namespace

bool render(const unsigned char *data, std::size_t size, int maxWidth, int maxHeight,
            Picture *picture)
{
    const int width = maxWidth;
    const int height = maxHeight;
    if (width <= 0 || height <= 0 || size == 0 || size > std::size_t(LONG_MAX))
        return false;
    static FontTable fonts;
    if (fonts.isEmpty())
        return false;

    wmfAPI_Options options;
    std::memset(&options, 0, sizeof options);
    options.function = wmf_gd_function;
    options.font.ps = fonts.mappings();
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_FONTMAP | WMF_OPT_IGNORE_NONFATAL
        | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmfAPI *created = nullptr;
    // On failure libwmf has already released everything and left created null.
    if (wmf_api_create(&created, flags, &options) != wmf_E_None || !created)
        return false;
    std::unique_ptr<wmfAPI, ApiDeleter> api(created);
    // Set once a play has ended: the gd device then hands its image over and forgets it (until
    // then the API's teardown frees the image itself).
    std::unique_ptr<gdImage, GdImageDeleter> image;

    // libwmf only reads the buffer, whatever its prototype says.
    if (wmf_mem_open(api.get(), const_cast<unsigned char *>(data), long(size)) != wmf_E_None)
        return false;
    wmfD_Rect bounds;
    std::memset(&bounds, 0, sizeof bounds);
    if (wmf_scan(api.get(), 0, &bounds) != wmf_E_None)
        return false;
    // Also false for NaN, which a hostile header can produce.
    if (!(bounds.BR.x > bounds.TL.x) || !(bounds.BR.y > bounds.TL.y))
        return false;

    // Drawn as large as fits with the picture's own shape.
    const double scale = std::min(double(width) / (double(bounds.BR.x) - bounds.TL.x),
                                  double(height) / (double(bounds.BR.y) - bounds.TL.y));
    const int drawnWidth
        = std::clamp(int(std::lround((bounds.BR.x - bounds.TL.x) * scale)), 1, width);
    const int drawnHeight
        = std::clamp(int(std::lround((bounds.BR.y - bounds.TL.y) * scale)), 1, height);
    wmf_gd_t *device = WMF_GD_GetData(api.get());
    device->type = wmf_gd_image;
    device->width = unsigned(drawnWidth);
    device->height = unsigned(drawnHeight);
    device->bbox = bounds;
    const wmf_error_t played = wmf_play(api.get(), 0, &bounds);
    image.reset(static_cast<gdImage *>(device->gd_image));
    if (played != wmf_E_None || !image || !image->trueColor || image->sx != drawnWidth
        || image->sy != drawnHeight)
        return false;

    picture->width = drawnWidth;
    picture->height = drawnHeight;
    picture->pixels.resize(std::size_t(drawnWidth) * std::size_t(drawnHeight));
    const std::size_t count = picture->pixels.size();
    for (std::size_t i = 0; i < count; ++i)
        picture->pixels[i] = premultipliedArgb(image->_tpixels[i]);
    return true;
}

} // namespace WmfRenderer
