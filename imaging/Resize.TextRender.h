#pragma once
// Text rasteriser of the watermark: fontconfig finds the font file for a
// family, HarfBuzz shapes the caption (kerning, ligatures, any script) and
// FreeType draws grey anti-aliased glyphs into an 8-bit mask.
//
// Thread safety: every TTextFont owns its own FreeType library and face, so
// two threads may each use their own instance at the same time; the family ->
// file lookup goes through one process-wide, mutex-guarded cache.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pm {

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
    // Uses the installed font that fontconfig matches to family; an unknown or
    // empty family gives the system's default sans font. The font is opened on
    // first use; that throws pm::Error when no usable font file exists.
    explicit TTextFont(const std::string& family);
    ~TTextFont();
    TTextFont(const TTextFont&) = delete;
    TTextFont& operator=(const TTextFont&) = delete;

    // Character height in pixels (the em size).
    void SetSize(int32_t pixels);
    int32_t Size() const noexcept { return size_; }
    // Extent of one line of UTF-8 text at the current size.
    TTextExtent Measure(const std::string& text);
    // Draws text in white (255) with grey anti-aliasing, the top of its line box
    // at (x, y); glyph parts outside the mask are clipped. Overlapping glyphs
    // keep the brighter value.
    void Draw(const std::string& text, TGreyMask& mask, int32_t x, int32_t y);

    // The font file that was matched (empty before first use).
    const std::string& FilePath() const noexcept { return file_; }

private:
    void Open();
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    std::string family_;
    std::string file_;
    int32_t size_ = 0;
};

} // namespace pm
