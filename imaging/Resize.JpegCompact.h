#pragma once
// The compact JPEG's coefficients: the picture turned into quantised DCT
// blocks by this program rather than by libjpeg, so that each block's
// quantisation can weigh the bits it costs against the error it makes
// (trellis quantisation). Resize.JpegScans.h writes them, progressively.
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Resize.Image.h"

namespace pm {

// The natural (row by row) index of each zigzag position.
inline constexpr uint8_t kJpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct TCompactJpeg {
    // One component's blocks, row by row, 64 coefficients each in zigzag
    // order. The counts are libjpeg's for a 4:2:0 picture, rounded up to
    // whole MCUs the way its coefficient arrays are; blocks past the
    // picture's own are padding that the file leaves out.
    struct TPlane {
        int32_t WidthInBlocks = 0;
        int32_t HeightInBlocks = 0;
        std::vector<int16_t> Blocks;
        int16_t* Block(int32_t row, int32_t col) {
            return Blocks.data() + (size_t(row) * size_t(WidthInBlocks) + size_t(col)) * 64;
        }
        const int16_t* Block(int32_t row, int32_t col) const {
            return Blocks.data() + (size_t(row) * size_t(WidthInBlocks) + size_t(col)) * 64;
        }
    };
    std::array<TPlane, 3> Planes;                    // Y, Cb, Cr
    std::array<std::array<uint16_t, 64>, 2> Quant{}; // luminance, chrominance; natural order, 1..255
};

// Quantisation tables of the compact mode for a quality 1..100, natural order.
std::array<std::array<uint16_t, 64>, 2> CompactQuantTables(int32_t quality);

// The coefficients of image (BGR, 3 bytes a pixel; the alpha plane is
// ignored) at a quality 1..100. Throws std::bad_alloc.
void MakeCompactJpeg(const TImage& image, int32_t quality, TCompactJpeg& out);

} // namespace pm
