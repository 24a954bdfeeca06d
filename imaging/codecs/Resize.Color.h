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
class TSrgbRows {
public:
    TSrgbRows(TSampleLayout layout, const std::vector<uint8_t>& icc);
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
};

// Converts the whole of in into out's BGR pixels and hands the alpha plane
// over; in's buffers are consumed.
void ConvertToSrgb(TDecodedImage& in, TImage& out);

} // namespace pm
