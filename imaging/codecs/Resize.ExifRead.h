#pragma once
// Reads the camera fields and the orientation from an EXIF block with libexif.
#include <cstdint>
#include <span>
#include <string>

#include "imaging/Resize.Metadata.h"

namespace pm {

struct TExifFacts {
    TCameraInfo Camera;
    int32_t Orientation = 1; // 1..8; 1 when absent or out of range
};

// block: a TIFF header and its IFDs, with or without the "Exif\0\0" prefix.
// A damaged block gives whatever libexif could read, never an error.
TExifFacts ReadExif(std::span<const uint8_t> block);

// Make and Model of the first directory of a TIFF structure (II or MM byte
// order; the magic number is not checked, so ORF's and RW2's variants count),
// as the camera wrote them, trailing NULs and blanks removed. Either is left
// empty when the tag is missing, is not text, or points outside tiff.
void ReadTiffCameraNames(std::span<const uint8_t> tiff, std::string& make, std::string& model);

} // namespace pm
