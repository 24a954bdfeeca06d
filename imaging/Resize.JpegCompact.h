#pragma once
// The compact JPEG's coefficients: the picture turned into quantised DCT
// blocks by this program rather than by libjpeg, so that each block's
// quantisation can weigh the bits it costs against the error it makes
// (trellis quantisation). libjpeg then only writes them, progressively
// (Resize.Encode.cpp).
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Resize.Image.h"

namespace pm {

struct TCompactJpeg {
    // One component's blocks, row by row, 64 coefficients each in natural
    // (not zigzag) order. The counts are libjpeg's for a 4:2:0 picture,
    // rounded up to whole MCUs the way its coefficient arrays are.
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
