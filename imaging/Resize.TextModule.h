#pragma once
// The text module, photominify-text.so: the watermark's text rendering with
// fontconfig, HarfBuzz and FreeType (Resize.TextShaper.cpp), which bring
// graphite2, GLib, PCRE2, expat and Brotli along. TTextFont opens it when a
// text is first measured or drawn, so a program that never draws a
// watermark never loads them. It is a module of the same kind as the codec
// modules (Resize.CodecModule.h: the same folder, loader and rules for
// exceptions and core functions), with an entry and interface of its own.
#include <cstdint>
#include <memory>
#include <string>

#include "base/Translate.h"
#include "imaging/Resize.TextRender.h"
#include "imaging/codecs/Resize.CodecModule.h"

namespace pm {

// The message of every text that cannot be drawn for want of a font: a
// system without any installed outline font, or without the text module.
inline constexpr const char* kNoFontMessage = TrNoop("Die Schrift für das Wasserzeichen kann nicht geladen werden.");

inline constexpr const char* kTextModuleEntry = "pm_text_module";
inline constexpr const char* kTextModuleFile = "photominify-text.so"; // its target in cmake/CodecModules.cmake

// The fonts of one family, opened, as TTextFont describes them.
class TTextFace {
public:
    virtual ~TTextFace() = default;
    virtual void SetSize(int32_t pixels) = 0; // pixels >= 1
    virtual TTextExtent Measure(const std::string& text) = 0;
    virtual void Draw(const std::string& text, TGreyMask& mask, int32_t x, int32_t y) = 0;
    virtual const std::string& FilePath() const noexcept = 0; // the matched font
};

struct TTextModule {
    TModuleHead Head;
    // The fonts for family, the matched one opened at size 1; throws
    // pm::Error (kNoFontMessage) when the matched font cannot be used.
    std::unique_ptr<TTextFace> (*Open)(const std::string& family);
};

// The module's side of Open.
std::unique_ptr<TTextFace> OpenTextFace(const std::string& family);

} // namespace pm
