#pragma once
// The colours of a picture with an alpha plane are weighted by it before the
// passes and divided by the resampled alpha after, so that hidden colours
// under transparent pixels do not bleed into the edges.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pm::scale {

// The weighted colours of a run of BGR pixels into out; false (and out
// untouched) when all of them are opaque, since their colours are then the
// weighted ones already.
bool WeightRow(const uint8_t* bgr, const uint8_t* alpha, size_t pixels, uint8_t* out);

// The rows of a block as the horizontal pass reads them: with an alpha plane,
// those holding any pixel below 255 are weighted into room (kBlockRows rows).
void WeightBlock(const uint8_t** in, int32_t count, const uint8_t* alpha, int32_t y0, int32_t width,
                 std::vector<uint8_t>& room);

// Divides the resampled weighted colours by the resampled alpha. Opaque
// results keep their bytes (the divisor is 1); fully transparent ones too,
// as nothing can be recovered there.
void Unweight(std::vector<uint8_t>& bgr, const std::vector<uint8_t>& alpha);

} // namespace pm::scale
