#pragma once
// The compact JPEG's file: its finished coefficients written as a
// progressive JFIF file with Huffman tables optimised for each scan.
//
// This is what libjpeg's jpeg_write_coefficients does with the same scans,
// byte for byte (the tests compare the two), at a fraction of the time: its
// progressive writer gathers each scan's statistics and writes it through
// generic per-block callbacks, over coefficient arrays it copies first.
#include "imaging/Resize.JpegCompact.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pm {

// Writes the file of a width x height picture into out (replacing what it
// held); app1, when not empty, is the payload of an APP1 marker after the
// JFIF one (at most 65533 bytes). Throws std::runtime_error for a payload
// too long or a coefficient out of JPEG's range, std::bad_alloc.
void WriteProgressiveJpeg(const TCompactJpeg& jpeg, int32_t width, int32_t height, const uint8_t* app1,
                          size_t app1Size, std::vector<uint8_t>& out);

} // namespace pm
