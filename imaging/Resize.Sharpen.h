#pragma once
// Edge-guided sharpening of photos after scaling: pixels in a band of a few
// pixels around detected edges are pushed away from the mean of their
// neighbourhood, strongest on the edge itself; everything else stays as it is.
#include <cstdint>
#include <vector>

#include "imaging/Resize.Image.h"

namespace pm {

// Sharpens the colour pixels in place. Meant for images without alpha; an
// alpha plane, if present, is left as it is.
void SharpenImage(TImage& image);

// The Gaussian (sigma 4) that spreads the edge map into a band: integer
// weights for k = -17..17 that sum to 65536.
std::vector<int32_t> SharpenBlurKernel();

} // namespace pm
