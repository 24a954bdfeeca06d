#pragma once
// Lanczos-3 downscaling of the pixel model in two separable fixed-point
// passes (rows into a byte intermediate, then columns). Alpha, when present,
// is resampled on its own with the same weights; colours stay unpremultiplied.
#include <cstdint>

#include "imaging/Resize.Image.h"

namespace pm {

// Brings the longest side down to `edge` (FitSize decides the size; never
// enlarges). An image that already has that size is left untouched.
void ScaleToEdge(TImage& image, int32_t edge);

// Resamples src to dw x dh (either direction). Keeps the Camera fields.
// Throws pm::Error("Ungültige Bildabmessungen.") for an empty source or a
// target size the pipeline cannot allocate.
TImage ResampleImage(const TImage& src, int32_t dw, int32_t dh);

} // namespace pm
