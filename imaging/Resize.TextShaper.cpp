// The text module's rendering (Resize.TextModule.h); what it draws is
// described with TTextFont (Resize.TextRender.h).
#include "imaging/Resize.TextModule.h"

#include "base/Error.h"
#include "base/Translate.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pm {
namespace {

struct TFontFile {
    std::string Path;
    int Index = 0;
    FcCharSet* Chars = nullptr; // owned by the cache below, never freed
    bool Covers(uint32_t c) const { return Chars && FcCharSetHasChar(Chars, c); }
};

// The fonts for a family, best first: the font fontconfig matches to it, then
// the rest of its sorted set (trimmed to fonts that add characters), so that a
// character the chosen font lacks comes from the best font that has it, as
// desktop text does.
using TFontSet = std::vector<TFontFile>;

// fontconfig is not safe for concurrent use of one configuration, and a match
// costs far more than the stamp itself, so matches are made once per family
// under one lock.
std::shared_ptr<const TFontSet> MatchFamily(const std::string& family) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const TFontSet>> cache;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(family); it != cache.end()) return it->second;

    auto found = std::make_shared<TFontSet>();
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
        if (FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result)) {
            for (int i = 0; i < set->nfont; ++i) {
                FcChar8* file = nullptr;
                FcBool outline = FcFalse;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
                // The sort also lists bitmap fonts; they cannot be scaled.
                if (FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
                TFontFile font;
                font.Path = reinterpret_cast<const char*>(file);
                int index = 0;
                if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) == FcResultMatch) font.Index = index;
                FcCharSet* chars = nullptr;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) == FcResultMatch && chars)
                    font.Chars = FcCharSetCopy(chars);
                found->push_back(std::move(font));
            }
            FcFontSetDestroy(set);
        }
        FcPatternDestroy(pattern);
    }
    if (!found->empty()) cache.emplace(family, found);
    return found;
}

// Characters that belong to the one before them.
bool Clings(uint32_t c) {
    if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
    const hb_unicode_general_category_t g = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    return g == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || g == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK ||
           g == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK;
}

// Decodes one UTF-8 character at text[at], advancing at; a broken sequence
// counts as one replacement character so that no byte is lost.
uint32_t NextCodepoint(const std::string& text, size_t& at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || at + size_t(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
        ++at;
        return 0xFFFD;
    }
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((byte(at + size_t(i)) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(at + size_t(i)) & 0x3F);
    }
    at += size_t(extra) + 1;
    return c;
}

// Glyphs are loaded unhinted, like HarfBuzz measures them, so the drawn text
// has exactly the measured advance and sub-pixel pen positions stay smooth.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// One opened font of the set.
struct TFace {
    FT_Face Face = nullptr;
    hb_font_t* Font = nullptr;
};

struct TFontFace final : TTextFace {
    FT_Library Library = nullptr;
    std::shared_ptr<const TFontSet> Set;
    std::vector<TFace> Faces;         // parallel to *Set; opened on first use
    std::vector<bool> Unusable;       // fonts that failed to open
    hb_buffer_t* Buffer = nullptr;
    int32_t Size = 0;

    // One shaped run: the glyphs of consecutive characters that one font draws.
    struct TRun {
        size_t Face;
        std::vector<hb_glyph_info_t> Info;
        std::vector<hb_glyph_position_t> Pos;
    };

    std::string File;

    ~TFontFace() override {
        if (Buffer) hb_buffer_destroy(Buffer);
        for (TFace& f : Faces) {
            if (f.Font) hb_font_destroy(f.Font);
            if (f.Face) FT_Done_Face(f.Face);
        }
        if (Library) FT_Done_FreeType(Library);
    }

    // Opens font i of the set at the current size; false when it cannot be used.
    bool Ready(size_t i) {
        if (Faces[i].Font) return true;
        if (Unusable[i]) return false;
        const TFontFile& file = (*Set)[i];
        TFace f;
        if (FT_New_Face(Library, file.Path.c_str(), file.Index, &f.Face) != 0 || !FT_IS_SCALABLE(f.Face) ||
            FT_Set_Pixel_Sizes(f.Face, 0, FT_UInt(std::max(Size, 1))) != 0 ||
            !(f.Font = hb_ft_font_create_referenced(f.Face))) {
            if (f.Face) FT_Done_Face(f.Face);
            Unusable[i] = true;
            return false;
        }
        hb_ft_font_set_load_flags(f.Font, kLoadFlags);
        Faces[i] = f;
        return true;
    }

    void Resize(int32_t size) {
        Size = size;
        for (TFace& f : Faces) {
            if (!f.Face) continue;
            if (FT_Set_Pixel_Sizes(f.Face, 0, FT_UInt(size)) != 0)
                throw Error(Tr(kNoFontMessage), "FT_Set_Pixel_Sizes(" + std::to_string(size) + ") failed");
            hb_ft_font_changed(f.Font);
        }
    }

    // The font for a character: the first of the set that covers it; the
    // matched font when none does (it then draws its own missing-glyph box).
    size_t FaceFor(uint32_t c) {
        for (size_t i = 0; i < Set->size(); ++i)
            if ((*Set)[i].Covers(c) && Ready(i)) return i;
        return 0;
    }

    // Splits text into runs of one font each and shapes every run with its
    // font, so every script an installed font covers is drawn.
    std::vector<TRun> Shape(const std::string& text) {
        std::vector<TRun> runs;
        size_t at = 0;
        while (at < text.size()) {
            const size_t start = at;
            const size_t face = FaceFor(NextCodepoint(text, at));
            // Every character goes to the best font that has it, except marks,
            // joiners and variation selectors: they stay with the character
            // before them when its font has them, so that a cluster is shaped
            // by one font.
            while (at < text.size()) {
                size_t next = at;
                const uint32_t c = NextCodepoint(text, next);
                const size_t other = Clings(c) && (*Set)[face].Covers(c) ? face : FaceFor(c);
                if (other != face) break;
                at = next;
            }
            hb_buffer_reset(Buffer);
            hb_buffer_add_utf8(Buffer, text.data(), int(text.size()), unsigned(start), int(at - start));
            hb_buffer_guess_segment_properties(Buffer);
            hb_shape(Faces[face].Font, Buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(Buffer, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(Buffer, &count);
            runs.push_back({face, std::vector<hb_glyph_info_t>(info, info + count),
                            std::vector<hb_glyph_position_t>(pos, pos + count)});
        }
        return runs;
    }

    // Line box of the fonts a text uses: the highest ascender and the lowest
    // descender among them, so that no fallback glyph is cut at the top.
    std::pair<int64_t, int64_t> LineBox(const std::vector<TRun>& runs) {
        const FT_Size_Metrics& first = Faces[0].Face->size->metrics;
        int64_t ascender = first.ascender, descender = first.descender;
        for (const TRun& r : runs) {
            const FT_Size_Metrics& m = Faces[r.Face].Face->size->metrics;
            ascender = std::max<int64_t>(ascender, m.ascender);
            descender = std::min<int64_t>(descender, m.descender);
        }
        return {ascender, descender};
    }

    void SetSize(int32_t pixels) override { Resize(pixels); }
    TTextExtent Measure(const std::string& text) override;
    void Draw(const std::string& text, TGreyMask& mask, int32_t x, int32_t y) override;
    const std::string& FilePath() const noexcept override { return File; }
};

TTextExtent TFontFace::Measure(const std::string& text) {
    const std::vector<TRun> runs = Shape(text);
    int64_t advance = 0;
    for (const TRun& r : runs)
        for (const hb_glyph_position_t& p : r.Pos) advance += p.x_advance;
    const auto [ascender, descender] = LineBox(runs);
    TTextExtent extent;
    extent.Width = int32_t((std::max<int64_t>(advance, 0) + 32) >> 6);
    extent.Height = int32_t((ascender - descender + 32) >> 6);
    return extent;
}

void TFontFace::Draw(const std::string& text, TGreyMask& mask, int32_t x, int32_t y) {
    const std::vector<TRun> runs = Shape(text);
    // Pen in 26.6 fixed point; the baseline lies one ascender below the top.
    int64_t penX = int64_t(x) * 64;
    const int64_t baseline = int64_t(y) * 64 + LineBox(runs).first;
    for (const TRun& run : runs) {
        FT_Face face = Faces[run.Face].Face;
        for (size_t i = 0; i < run.Info.size(); ++i) {
            const hb_glyph_position_t& pos = run.Pos[i];
            const int64_t gx = penX + pos.x_offset;
            const int64_t gy = baseline - pos.y_offset;
            penX += pos.x_advance;
            if (FT_Load_Glyph(face, run.Info[i].codepoint, kLoadFlags) != 0) continue;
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
}

} // namespace

std::unique_ptr<TTextFace> OpenTextFace(const std::string& family) {
    auto face = std::make_unique<TFontFace>();
    face->Set = MatchFamily(family);
    if (face->Set->empty()) throw Error(Tr(kNoFontMessage), "fontconfig found no font for '" + family + "'");
    if (FT_Init_FreeType(&face->Library) != 0) throw Error(Tr(kNoFontMessage), "FT_Init_FreeType failed");
    face->Faces.resize(face->Set->size());
    face->Unusable.assign(face->Set->size(), false);
    face->Size = 1;
    // The matched font must open; the others are only needed for characters
    // it lacks.
    const std::string& path = face->Set->front().Path;
    if (!face->Ready(0)) throw Error(Tr(kNoFontMessage), "FreeType cannot open " + path + " as an outline font");
    face->Buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(face->Buffer)) throw Error(Tr(kNoFontMessage), "HarfBuzz could not be set up");
    face->File = path;
    return face;
}

} // namespace pm
