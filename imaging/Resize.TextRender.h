#pragma once
// Text rasteriser of the watermark: fontconfig finds the fonts for a family
// (the matched font first, then its sorted fallbacks), every character is
// drawn by the first of them that has it, HarfBuzz shapes each run of one font
// (kerning, ligatures, any script) and FreeType draws grey anti-aliased glyphs
// into an 8-bit mask. Colour emoji fonts give their glyphs as outlines where
// they have any, and nothing where they have only bitmaps. That work is done
// by the text module (Resize.TextModule.h), loaded on first use.
//
// Thread safety: every TTextFont owns its own FreeType library and face, so
// two threads may each use their own instance at the same time; the family ->
// file lookup goes through one process-wide, mutex-guarded cache.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pm {

class TTextFace;

// An 8-bit grey picture, rows packed without padding.
struct TGreyMask {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Grey; // Width * Height bytes, 0 = black

    TGreyMask() = default;
    TGreyMask(int32_t width, int32_t height)
        : Width(width), Height(height), Grey(size_t(width) * size_t(height), 0) {}
    uint8_t At(int32_t x, int32_t y) const noexcept { return Grey[size_t(y) * size_t(Width) + size_t(x)]; }
};

struct TTextExtent {
    int32_t Width = 0;  // shaped advance width in pixels
    int32_t Height = 0; // line height (ascender - descender) in pixels
};

class TTextFont {
public:
    // Uses the installed font that fontconfig matches to family, and for the
    // characters it lacks the next fonts of fontconfig's sorted set; an
    // unknown or empty family gives the system's default sans font. The fonts
    // are opened on first use; that throws pm::Error when the matched font
    // cannot be used or the text module cannot be loaded.
    explicit TTextFont(const std::string& family);
    ~TTextFont();
    TTextFont(const TTextFont&) = delete;
    TTextFont& operator=(const TTextFont&) = delete;

    // Character height in pixels (the em size).
    void SetSize(int32_t pixels);
    int32_t Size() const noexcept { return size_; }
    // Extent of one line of UTF-8 text at the current size; the height is the
    // line box of the fonts the text uses (the matched font's alone for text
    // it covers).
    TTextExtent Measure(const std::string& text);
    // Draws text in white (255) with grey anti-aliasing, the top of its line box
    // at (x, y); glyph parts outside the mask are clipped. Overlapping glyphs
    // keep the brighter value.
    void Draw(const std::string& text, TGreyMask& mask, int32_t x, int32_t y);

    // The font file that was matched (empty before first use); fallbacks are
    // not listed.
    const std::string& FilePath() const noexcept { return file_; }

private:
    void Open();
    std::unique_ptr<TTextFace> face_;
    std::string family_;
    std::string file_;
    int32_t size_ = 0;
};

} // namespace pm
