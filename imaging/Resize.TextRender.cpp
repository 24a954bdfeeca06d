#include "imaging/Resize.TextRender.h"

#include "base/Error.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace pm {
namespace {

// The message a stamp fails with when no font can be used at all (a system
// without any installed outline font).
constexpr const char* kNoFont = "Die Schrift für das Wasserzeichen kann nicht geladen werden.";

struct TFontFile {
    std::string Path;
    int Index = 0;
};

// fontconfig is not safe for concurrent use of one configuration, and a match
// costs far more than the stamp itself, so matches are made once per family
// under one lock.
TFontFile MatchFamily(const std::string& family) {
    static std::mutex lock;
    static std::map<std::string, TFontFile> cache;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(family); it != cache.end()) return it->second;

    TFontFile found;
    FcPattern* pattern = FcPatternCreate();
    if (pattern) {
        if (!family.empty())
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        // An unknown family falls through fontconfig's aliases to the default
        // sans font; naming it explicitly keeps that true on odd configurations.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                found.Path = reinterpret_cast<const char*>(file);
                if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) found.Index = index;
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    if (!found.Path.empty()) cache.emplace(family, found);
    return found;
}

// Glyphs are loaded unhinted, like HarfBuzz measures them, so the drawn text
// has exactly the measured advance and sub-pixel pen positions stay smooth.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

} // namespace

struct TTextFont::TImpl {
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
    hb_font_t* Font = nullptr;
    hb_buffer_t* Buffer = nullptr;

    ~TImpl() {
        if (Buffer) hb_buffer_destroy(Buffer);
        if (Font) hb_font_destroy(Font);
        if (Face) FT_Done_Face(Face);
        if (Library) FT_Done_FreeType(Library);
    }

    void Shape(const std::string& text) {
        hb_buffer_reset(Buffer);
        hb_buffer_add_utf8(Buffer, text.data(), int(text.size()), 0, int(text.size()));
        hb_buffer_guess_segment_properties(Buffer);
        hb_shape(Font, Buffer, nullptr, 0);
    }
};

TTextFont::TTextFont(const std::string& family) : family_(family) {}

void TTextFont::Open() {
    if (impl_) return;
    auto impl = std::make_unique<TImpl>();
    const TFontFile file = MatchFamily(family_);
    if (file.Path.empty()) throw Error(kNoFont, "fontconfig found no font for '" + family_ + "'");
    if (FT_Init_FreeType(&impl->Library) != 0) throw Error(kNoFont, "FT_Init_FreeType failed");
    if (FT_New_Face(impl->Library, file.Path.c_str(), file.Index, &impl->Face) != 0)
        throw Error(kNoFont, "FreeType cannot open " + file.Path);
    if (!FT_IS_SCALABLE(impl->Face)) throw Error(kNoFont, file.Path + " is not an outline font");
    impl->Font = hb_ft_font_create_referenced(impl->Face);
    impl->Buffer = hb_buffer_create();
    if (!impl->Font || !hb_buffer_allocation_successful(impl->Buffer))
        throw Error(kNoFont, "HarfBuzz could not be set up");
    hb_ft_font_set_load_flags(impl->Font, kLoadFlags);
    file_ = file.Path;
    impl_ = std::move(impl);
}

TTextFont::~TTextFont() = default;

void TTextFont::SetSize(int32_t pixels) {
    Open();
    const int32_t size = std::max<int32_t>(pixels, 1);
    if (FT_Set_Pixel_Sizes(impl_->Face, 0, FT_UInt(size)) != 0)
        throw Error(kNoFont, "FT_Set_Pixel_Sizes(" + std::to_string(size) + ") failed");
    hb_ft_font_changed(impl_->Font);
    size_ = size;
}

TTextExtent TTextFont::Measure(const std::string& text) {
    if (!size_) SetSize(1);
    impl_->Shape(text);
    unsigned count = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(impl_->Buffer, &count);
    int64_t advance = 0;
    for (unsigned i = 0; i < count; ++i) advance += pos[i].x_advance;
    const FT_Size_Metrics& m = impl_->Face->size->metrics;
    TTextExtent extent;
    extent.Width = int32_t((std::max<int64_t>(advance, 0) + 32) >> 6);
    extent.Height = int32_t((int64_t(m.ascender) - int64_t(m.descender) + 32) >> 6);
    return extent;
}

void TTextFont::Draw(const std::string& text, TGreyMask& mask, int32_t x, int32_t y) {
    if (!size_) SetSize(1);
    impl_->Shape(text);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(impl_->Buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(impl_->Buffer, &count);
    FT_Face face = impl_->Face;
    // Pen in 26.6 fixed point; the baseline lies one ascender below the top.
    int64_t penX = int64_t(x) * 64;
    const int64_t baseline = int64_t(y) * 64 + face->size->metrics.ascender;
    for (unsigned i = 0; i < count; ++i) {
        const int64_t gx = penX + pos[i].x_offset;
        const int64_t gy = baseline - pos[i].y_offset;
        penX += pos[i].x_advance;
        if (FT_Load_Glyph(face, info[i].codepoint, kLoadFlags) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
        // Whole pixels go to the blit position, the fraction into the outline.
        const int64_t ix = gx >> 6, iy = gy >> 6;
        FT_Outline_Translate(&slot->outline, FT_Pos(gx & 63), -FT_Pos(gy & 63));
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        const int64_t left = ix + slot->bitmap_left;
        const int64_t top = iy - slot->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
            const int64_t my = top + r;
            if (my < 0 || my >= mask.Height) continue;
            const uint8_t* src = bm.buffer + int64_t(r) * bm.pitch;
            uint8_t* dst = mask.Grey.data() + size_t(my) * size_t(mask.Width);
            for (unsigned c = 0; c < bm.width; ++c) {
                const int64_t mx = left + c;
                if (mx < 0 || mx >= mask.Width) continue;
                dst[mx] = std::max(dst[mx], src[c]);
            }
        }
    }
}

} // namespace pm
