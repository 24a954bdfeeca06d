/*
 * Encodes synthetic pictures with the compact JPEG setting and examines the files in two ways: by
 * walking their marker segments and by decoding them again to measure the mean error. The standard
 * encoding of the same picture serves as the yardstick for size and error. The pictures are
 * computed without a random source, so sizes and bytes can be compared between calls. The thread
 * limit is shared state, so the test that changes it sets it again before it ends.
 */
#include "imaging/Resize.Encode.h"
#include "imaging/Resize.JpegCompact.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/codecs/Resize.Decoder.h"

#include "JpegSegments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace pm;

namespace {

// Gradients, a sine pattern, edges and noise: compresses like a photo.
TImage PhotoLike(int32_t w, int32_t h) {
    TImage img(w, h);
    // Pixels are taken as packed rows of three bytes: with w = 20, byte 65 is channel 2 of pixel
    // 21, which lies at x = 1, y = 1.
    for (size_t i = 0; i < img.Pixels.size(); ++i) {
        const int32_t x = int32_t(i / 3 % size_t(w)), y = int32_t(i / 3 / size_t(w));
        // The unsigned product wraps, giving each pixel a fixed pseudo-random value. Its top four
        // bits, less 8, make noise from -8 to 7.
        const uint32_t hash = uint32_t(i / 3) * 2654435761u;
        const int noise = int(hash >> 28) - 8, edge = (x / 37 + y / 23) % 2 ? 40 : 0;
        const int value = i % 3 == 0   ? 40 + 160 * x / w + edge
                          : i % 3 == 1 ? 128 + int(60 * std::sin(x * 0.07 + y * 0.04))
                                       : 220 - 150 * y / h - edge;
        img.Pixels[i] = uint8_t(std::clamp(value + noise, 0, 255));
    }
    return img;
}

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Decoded by the program's own decoder, which the copies meet in any case.
TImage DecodeJpegBgr(const std::vector<uint8_t>& file) {
    TImage img;
    DecodeImage(TBytes(file.data(), file.size()), img);
    return img;
}

// Averages over all bytes of all channels. The loop follows the size of a, so b must be at least
// as large, and an empty image would divide zero by zero.
double MeanAbsDiff(const TImage& a, const TImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.Pixels.size(); ++i) sum += std::abs(int(a.Pixels[i]) - int(b.Pixels[i]));
    return sum / double(a.Pixels.size());
}

std::vector<uint8_t> Encode(const TImage& img, int q, bool compact) {
    std::vector<uint8_t> out;
    std::string detail;
    TEncodeSettings settings;
    settings.Compact = compact;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller goes on with whatever is in out.
    EXPECT_TRUE(EncodeJpeg(img, q, out, &detail, settings)) << detail;
    return out;
}

} // namespace

TEST(CompactJpeg, ProgressiveJfif420AtEverySize) {
    // Odd sizes leave partial blocks and MCUs, whose padding is ours, not
    // libjpeg's; 1 x 1 is a single partial block.
    struct Case {
        int32_t w, h;
        bool camera;
    };
    for (const Case c : {Case{1, 1, false}, Case{17, 9, true}, Case{101, 67, false}, Case{16, 16, false},
                         Case{33, 300, true}, Case{640, 480, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TImage img = PhotoLike(c.w, c.h);
        if (c.camera) img.Camera.Make = "Testkamera";
        const std::vector<uint8_t> file = Encode(img, 95, true);
        const auto seg = pmtest::JpegSegments(file);
        ASSERT_FALSE(seg.empty());
        std::vector<uint8_t> markers;
        // Equal neighbours count once, so the number of table segments in a row may vary while
        // their order may not.
        for (const auto& s : seg)
            if (markers.empty() || markers.back() != s.Marker) markers.push_back(s.Marker);
        // Start of image and JFIF header, then Exif only for a camera image, quantisation tables,
        // progressive frame header, Huffman tables and scan.
        std::vector<uint8_t> expected = {0xD8, 0xE0};
        if (c.camera) expected.push_back(0xE1);
        expected.insert(expected.end(), {0xDB, 0xC2, 0xC4, 0xDA});
        EXPECT_EQ(markers, expected);
        // The horizontal density follows five bytes of identifier, two of version and one of unit.
        EXPECT_EQ(Be16(&seg[1].Payload[8]), 300);
        for (const auto& s : seg) {
            if (s.Marker == 0xDB) { // baseline-sized tables: 8-bit values
                // A table is one byte plus 64 values; the high half of that byte is 0 for 8-bit
                // values.
                for (size_t i = 0; i < s.Payload.size(); i += 65) EXPECT_EQ(s.Payload[i] >> 4, 0);
            }
            if (s.Marker != 0xC2) continue;
            const auto& p = s.Payload;
            // Six bytes of frame data plus three for each of three components. Height comes before
            // width, and the sampling bytes 0x22, 0x11, 0x11 mean 4:2:0.
            ASSERT_EQ(p.size(), 15u);
            EXPECT_EQ(Be16(&p[1]), c.h);
            EXPECT_EQ(Be16(&p[3]), c.w);
            EXPECT_EQ(p[7], 0x22);
            EXPECT_EQ(p[10], 0x11);
            EXPECT_EQ(p[13], 0x11);
        }
        const TImage back = DecodeJpegBgr(file);
        ASSERT_EQ(back.Width, c.w);
        ASSERT_EQ(back.Height, c.h);
        EXPECT_LT(MeanAbsDiff(img, back), 6.0);
    }
}

TEST(CompactJpeg, SmallerThanStandardAtAComparableError) {
    const TImage img = PhotoLike(512, 384);
    for (int q : {50, 70, 85, 95}) {
        SCOPED_TRACE(q);
        const std::vector<uint8_t> standard = Encode(img, q, false), compact = Encode(img, q, true);
        EXPECT_LT(double(compact.size()), 0.95 * double(standard.size()));
        const double eStandard = MeanAbsDiff(img, DecodeJpegBgr(standard));
        const double eCompact = MeanAbsDiff(img, DecodeJpegBgr(compact));
        // A standard error of 2.0, for example, allows the compact file 2.0 * 1.35 + 0.3 = 3.0.
        EXPECT_LT(eCompact, eStandard * 1.35 + 0.3);
    }
}

TEST(CompactJpeg, TablesAndSizeFollowTheQuality) {
    // The size-limit search bisects over the quality: sizes must rise with it.
    const TImage img = PhotoLike(256, 192);
    size_t last = 0;
    for (int q = 40; q <= 100; q += 10) {
        SCOPED_TRACE(q);
        const std::vector<uint8_t> file = Encode(img, q, true);
        EXPECT_GT(file.size(), last);
        last = file.size();
        const auto tables = CompactQuantTables(q);
        for (const auto& s : pmtest::JpegSegments(file)) {
            if (s.Marker != 0xDB) continue;
            // One segment may hold several tables, so the loop steps by 65 bytes; the low half of
            // the first byte selects the table to compare with.
            for (size_t at = 0; at + 65 <= s.Payload.size(); at += 65) {
                const auto& t = tables[s.Payload[at] & 15];
                EXPECT_EQ(s.Payload[at + 1], t[0]);   // zigzag 0 is natural 0
                EXPECT_EQ(s.Payload[at + 64], t[63]); // and 63 is 63
            }
        }
    }
}

TEST(CompactJpeg, SameBytesOnAnyNumberOfThreads) {
    const TImage img = PhotoLike(700, 530);
    SetMaxThreads(1);
    const std::vector<uint8_t> one = Encode(img, 80, true);
    SetMaxThreads(7);
    const std::vector<uint8_t> seven = Encode(img, 80, true);
    // Set before the comparison, so the limit of 7 does not carry over into later tests.
    SetMaxThreads(0);
    EXPECT_EQ(one, seven);
}

TEST(CompactJpeg, MalformedImageFailsWithoutThrowing) {
    TImage img = PhotoLike(20, 20);
    // Width and height still say 20 x 20, which needs 1200 bytes. The failure must come back as
    // false with a text in detail, not as an exception.
    img.Pixels.resize(10);
    std::vector<uint8_t> out = {1, 2};
    std::string detail;
    TEncodeSettings settings;
    settings.Compact = true;
    EXPECT_FALSE(EncodeJpeg(img, 80, out, &detail, settings));
    EXPECT_FALSE(detail.empty());
}
