#pragma once
// Colour conversion of decoded samples to sRGB BGR with lcms2. Each call makes
// its own lcms context and transform, so threads share no colour state.
#include "imaging/Resize.Image.h"
#include "imaging/codecs/Resize.Decoder.h"

namespace pm {

// Converts in (grey, BGR or CMYK with optional ICC profile) into out's BGR
// pixels and hands the alpha plane over; in's buffers are consumed. A profile
// that lcms cannot use, or one of another colour space than the samples, is
// ignored and the plain conversion is taken, as for an image without one.
void ConvertToSrgb(TDecodedImage& in, TImage& out);

} // namespace pm
