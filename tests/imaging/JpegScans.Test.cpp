// The compact JPEG's own progressive writer against libjpeg's
// jpeg_write_coefficients with the same scans and settings: the files must be
// the same bytes, which checks the markers, the Huffman tables (including
// code lengths folded to 16 bits), the EOB runs and the dummy blocks of
// partial MCUs at once.
#include "imaging/Resize.JpegCompact.h"
#include "imaging/Resize.JpegScans.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

using namespace pm;

namespace {

struct TRefError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

void RefErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TRefError*>(cinfo->err)->Jump, 1); }

const jpeg_scan_info kScans[] = {
    {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 2, 0, 0},  {1, {0}, 3, 8, 0, 0},
    {1, {0}, 9, 63, 0, 0},      {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0},
};

// libjpeg writing the same coefficients (turned back into natural order).
bool ReferenceWrite(const TCompactJpeg& jpeg, int32_t w, int32_t h, const std::vector<uint8_t>& app1,
                    unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct cinfo;
    TRefError err;
    cinfo.err = jpeg_std_error(&err.Manager);
    err.Manager.error_exit = RefErrorExit;
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    for (int t = 0; t < 2; ++t) {
        unsigned int table[64];
        for (int i = 0; i < 64; ++i) table[i] = jpeg.Quant[size_t(t)][size_t(i)];
        jpeg_add_quant_table(&cinfo, t, table, 100, TRUE);
    }
    cinfo.optimize_coding = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = 300;
    cinfo.scan_info = kScans;
    cinfo.num_scans = 6;
    jvirt_barray_ptr arrays[3];
    for (int c = 0; c < 3; ++c) {
        const TCompactJpeg::TPlane& p = jpeg.Planes[size_t(c)];
        arrays[c] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE,
                                                      JDIMENSION(p.WidthInBlocks), JDIMENSION(p.HeightInBlocks),
                                                      JDIMENSION(cinfo.comp_info[c].v_samp_factor));
    }
    jpeg_write_coefficients(&cinfo, arrays);
    if (!app1.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    for (int c = 0; c < 3; ++c) {
        const TCompactJpeg::TPlane& p = jpeg.Planes[size_t(c)];
        for (int32_t row = 0; row < p.HeightInBlocks; ++row) {
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                                JDIMENSION(row), 1, TRUE);
            for (int32_t col = 0; col < p.WidthInBlocks; ++col)
                for (int k = 0; k < 64; ++k) rows[0][col][kJpegZigzag[k]] = p.Block(row, col)[k];
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

std::vector<uint8_t> Reference(const TCompactJpeg& jpeg, int32_t w, int32_t h, const std::vector<uint8_t>& app1) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = ReferenceWrite(jpeg, w, h, app1, &buffer, &size);
    std::vector<uint8_t> file;
    if (ok) file.assign(buffer, buffer + size);
    std::free(buffer);
    return file;
}

// Planes of the sizes MakeCompactJpeg makes, the padding blocks included.
TCompactJpeg Planes(int32_t w, int32_t h) {
    TCompactJpeg j;
    const int32_t mcuCols = (w + 15) / 16, mcuRows = (h + 15) / 16;
    for (int c = 0; c < 3; ++c) {
        auto& p = j.Planes[size_t(c)];
        p.WidthInBlocks = c == 0 ? mcuCols * 2 : mcuCols;
        p.HeightInBlocks = c == 0 ? mcuRows * 2 : mcuRows;
        p.Blocks.assign(size_t(p.WidthInBlocks) * size_t(p.HeightInBlocks) * 64, 0);
    }
    return j;
}

enum class TFill {
    Flat,   // DC only: long EOB runs
    Sparse, // a few small values, as after trellis quantisation
    Dense,  // any value of any size class at any position
    Skewed, // symbol frequencies halving one to the next: code lengths over 16
};

void Fill(TCompactJpeg& j, TFill fill, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int t = 0; t < 2; ++t)
        for (auto& q : j.Quant[size_t(t)]) q = uint16_t(1 + rng() % 255);
    for (auto& p : j.Planes) {
        int dc = 0;
        for (size_t b = 0; b < p.Blocks.size(); b += 64) {
            int16_t* z = p.Blocks.data() + b;
            dc = std::clamp(dc + int(rng() % 61) - 30, -1024, 1023);
            z[0] = int16_t(fill == TFill::Dense ? int(rng() % 2048) - 1024 : dc);
            for (int k = 1; k < 64; ++k) {
                int v = 0;
                if (fill == TFill::Sparse && rng() % 8 == 0) v = int(rng() % 7) - 3;
                if (fill == TFill::Dense && rng() % 3 == 0) v = int(rng() >> (rng() % 22)) % 1024;
                z[k] = int16_t(rng() % 2 ? v : -v);
            }
            if (fill == TFill::Skewed && &p == &j.Planes[0]) {
                // Symbol i of the luminance's last band in as many blocks as
                // the Fibonacci number 21 - i (1, 2, 3, 5, ..., 10946; a
                // second 1 would tie and branch the tree): the deepest tree
                // for the count. Later blocks take symbol 0.
                uint32_t fib[20];
                fib[19] = 1;
                fib[18] = 2;
                for (int i = 17; i >= 0; --i) fib[i] = fib[i + 1] + fib[i + 2];
                int symbol = 0;
                for (uint32_t i = 0, end = 0; i < 20; ++i)
                    if (b / 64 < (end += fib[i])) {
                        symbol = int(i);
                        break;
                    }
                z[9 + symbol % 16] = int16_t(1 << (symbol / 16));
            }
        }
    }
}

bool HasSixteenBitCodes(const std::vector<uint8_t>& file) {
    for (size_t i = 0; i + 21 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC4 && file[i + 20] != 0) return true;
    return false;
}

} // namespace

TEST(JpegScans, SameBytesAsLibjpeg) {
    struct Case {
        int32_t w, h;
        TFill fill;
        bool app1;
    };
    // Odd block counts leave dummy blocks in the DC scan's MCUs; 1500 x 1400
    // has more than 32767 blocks, the longest EOB run a code can carry.
    for (const Case c : {Case{1, 1, TFill::Dense, false}, Case{9, 17, TFill::Sparse, true},
                         Case{17, 9, TFill::Dense, false}, Case{33, 31, TFill::Sparse, false},
                         Case{200, 120, TFill::Dense, true}, Case{1500, 1400, TFill::Flat, false},
                         Case{401, 299, TFill::Sparse, false}, Case{1500, 1400, TFill::Skewed, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TCompactJpeg j = Planes(c.w, c.h);
        Fill(j, c.fill, uint32_t(c.w * 7919 + c.h));
        std::vector<uint8_t> app1;
        if (c.app1) app1 = {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD9, 1, 2, 3};
        std::vector<uint8_t> ours = {9, 9, 9};
        WriteProgressiveJpeg(j, c.w, c.h, app1.data(), app1.size(), ours);
        const std::vector<uint8_t> theirs = Reference(j, c.w, c.h, app1);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
        if (c.fill == TFill::Skewed) {
            EXPECT_TRUE(HasSixteenBitCodes(ours));
        }
    }
}

TEST(JpegScans, PhotoCoefficientsSameAsLibjpeg) {
    TImage img(203, 151);
    std::mt19937 rng(5);
    for (size_t i = 0; i < img.Pixels.size(); ++i)
        img.Pixels[i] = uint8_t(std::clamp(int(i / 3 % 203) + int(i % 3) * 40 + int(rng() % 24), 0, 255));
    for (int q : {40, 90, 100}) {
        TCompactJpeg j;
        MakeCompactJpeg(img, q, j);
        std::vector<uint8_t> ours;
        WriteProgressiveJpeg(j, img.Width, img.Height, nullptr, 0, ours);
        EXPECT_TRUE(ours == Reference(j, img.Width, img.Height, {})) << q;
    }
}

TEST(JpegScans, RejectsWhatJpegCannotHold) {
    TCompactJpeg j = Planes(20, 20);
    Fill(j, TFill::Sparse, 1);
    std::vector<uint8_t> out;
    const std::vector<uint8_t> huge(65534, 1);
    EXPECT_THROW(WriteProgressiveJpeg(j, 20, 20, huge.data(), huge.size(), out), std::runtime_error);
    EXPECT_THROW(WriteProgressiveJpeg(j, 40, 20, nullptr, 0, out), std::runtime_error); // planes too small
    j.Planes[1].Blocks[5] = 1024;                                                         // 11 bits
    EXPECT_THROW(WriteProgressiveJpeg(j, 20, 20, nullptr, 0, out), std::runtime_error);
}
