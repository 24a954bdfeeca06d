#pragma once
// Edge map for the sharpening of photos: the Shen-Castan detector (infinite
// symmetric exponential filter) with the settings the sharpening uses.
#include <cstdint>
#include <vector>

namespace pm {

// grey: width x height bytes. Returns a width x height map that is 0 at edge
// pixels and 255 elsewhere; its leftmost column and bottom row are always 255.
std::vector<uint8_t> DetectEdges(const std::vector<uint8_t>& grey, int32_t width, int32_t height);

} // namespace pm
