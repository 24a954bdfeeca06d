#pragma once
// Colour conversion of decoded samples to sRGB BGR with lcms2. Each converter
// makes its own lcms context and transform, so threads share no colour state.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/Resize.Image.h"
#include "imaging/codecs/Resize.Decoder.h"

namespace pm {

// Converts rows of one layout (grey, BGR or CMYK) with an optional ICC
// profile. A profile that lcms cannot use, or one of another colour space
// than the samples, is ignored and the plain conversion is taken, as for an
// image without one. Pixels are converted one by one, so converting a picture
// in bunches of rows gives the same result as converting it whole.
// A 16-bit sample to 8 bits, rounded as libpng's own reduction does it.
inline uint8_t Narrow16(uint16_t v) noexcept {
    const int32_t high = v >> 8, low = v & 0xFF;
    return uint8_t(high + (((low - high + 128) * 65535) >> 24));
}

// How the samples of a row lie beyond their layout.
struct TSampleFormat {
    bool Wide = false;  // 16 bits a sample, in the machine's byte order (Gray and Bgr only)
    bool Alpha = false; // an alpha sample after each pixel's colour samples, skipped
};

class TSrgbRows {
public:
    TSrgbRows(TSampleLayout layout, const std::vector<uint8_t>& icc, TSampleFormat format = {});
    ~TSrgbRows();
    TSrgbRows(const TSrgbRows&) = delete;
    TSrgbRows& operator=(const TSrgbRows&) = delete;

    // BGR samples without a usable profile: they are sRGB BGR already.
    bool Identity() const noexcept;
    // pixels samples from in (packed in the layout) to out (3 bytes each).
    // in == out is allowed for BGR.
    void Convert(const uint8_t* in, uint8_t* out, size_t pixels) const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
    TSampleLayout layout_;
    TSampleFormat format_;
};

// A colour space that a file describes without an ICC profile: primaries and
// white point as CIE xy, and the transfer curve.
struct TColourSpace {
    double Xy[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290}; // red, green, blue, white; sRGB's
    double Exponent = 0; // linear light = sample ^ Exponent; 0 = the sRGB curve
};

// Within what files round sRGB's own numbers to.
bool IsSrgb(const TColourSpace& space) noexcept;

// The space of ITU-T H.273 codes (colour primaries, transfer characteristics)
// as far as they have a meaning without tone mapping; false for other codes.
// BT.709-like curves are taken as sRGB's, as displays show them; PQ and HLG
// as sRGB's too (no tone mapping), so such pictures look flat.
bool CicpSpace(int primaries, int transfer, TColourSpace& space) noexcept;

// An ICC profile of the space (grey: its curve and white point only) for
// TSrgbRows; empty when lcms cannot build it.
std::vector<uint8_t> ProfileOf(const TColourSpace& space, bool grey);

// Converts the whole of in into out's BGR pixels and hands the alpha plane
// over; in's buffers are consumed.
void ConvertToSrgb(TDecodedImage& in, TImage& out);

} // namespace pm
