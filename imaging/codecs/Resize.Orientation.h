#pragma once
// EXIF orientation (1..8) applied to the pixels and the alpha plane, so that
// width and height become those of the upright picture.
#include <cstdint>

#include "imaging/Resize.Image.h"

namespace pm {

// Values outside 2..8 (0, 1, garbage) leave the image as it is.
void ApplyOrientation(TImage& image, int32_t orientation);

} // namespace pm
