#pragma once
// Reads the camera fields and the orientation from an EXIF block with libexif.
#include <cstdint>
#include <span>

#include "imaging/Resize.Metadata.h"

namespace pm {

struct TExifFacts {
    TCameraInfo Camera;
    int32_t Orientation = 1; // 1..8; 1 when absent or out of range
};

// block: a TIFF header and its IFDs, with or without the "Exif\0\0" prefix.
// A damaged block gives whatever libexif could read, never an error.
TExifFacts ReadExif(std::span<const uint8_t> block);

} // namespace pm
