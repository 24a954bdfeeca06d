/*
 * Checks the JPEG and PNG encoders, the search for a quality that meets a size limit, and the rule
 * that shrinks the edge when no quality does. Generated pictures are encoded and then read back
 * with libjpeg, zlib and small parsers, so that a mistake in the encoder can't be hidden by a
 * matching one in a project decoder. The search runs against a fake encoder with predictable sizes
 * that notes the qualities it was asked for, which makes the order of attempts testable. The last
 * test joins search and shrinking in one loop.
 */
#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Parallel.h"

#include "JpegSegments.h"
#include "base/Error.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace pm;

namespace {

// Smooth colour gradients with some noise: compresses like a photo, and red,
// green and blue differ everywhere so a swapped channel order shows.
TImage Textured(int32_t w, int32_t h, bool alpha = false) {
    TImage img(w, h, alpha);
    // A fixed seed gives the same pixels on every run, so size comparisons and difference
    // thresholds are repeatable.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = img.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the noise runs from -8 to 7. The multiplication
            // above wraps modulo 2^32, which is well defined for unsigned values.
            const int noise = int(seed >> 28) - 8;
            // Multiplying before dividing matters in integers, as x / w alone would be 0 for every
            // pixel. At x = 50 and w = 100 this gives 40 + 80 = 120 before noise.
            p[3 * x + 0] = uint8_t(std::clamp(40 + 160 * x / w + noise, 0, 255));  // blue
            p[3 * x + 1] = uint8_t(std::clamp(128 + int(60 * std::sin(x * 0.05 + y * 0.03)) + noise, 0, 255));
            p[3 * x + 2] = uint8_t(std::clamp(220 - 150 * y / h + noise, 0, 255)); // red
            // Wraps past 255 on purpose of the mask: (36, 2) gives 252 + 6 = 258, stored as 2.
            if (alpha) img.AlphaRow(y)[x] = uint8_t((x * 7 + y * 3) & 0xFF);
        }
    }
    return img;
}

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The first byte is widened before its shift, because a value of 128 or more shifted by 24 would
// not fit the int it is otherwise promoted to.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Decodes with libjpeg straight into BGR; no project code involved.
TImage DecodeJpegBgr(const std::vector<uint8_t>& file) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err); // a corrupt file aborts the test program, which is fine here
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between jpeg_read_header, which sets a default here, and jpeg_start_decompress,
    // which uses it. BGR is the byte order of TImage, so rows can be read straight into the image.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    // The output size is only settled once jpeg_start_decompress has run.
    TImage img(int32_t(cinfo.output_width), int32_t(cinfo.output_height));
    // jpeg_read_scanlines advances output_scanline itself, which ends the loop. All rows must be
    // read before jpeg_finish_decompress.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img.Row(int32_t(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

// Averages over all channel bytes. Both images must have the same size, since b is indexed by the
// length of a, and must not be empty, so check the dimensions before calling.
double MeanAbsDiff(const TImage& a, const TImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.Pixels.size(); ++i) sum += std::abs(int(a.Pixels[i]) - int(b.Pixels[i]));
    return sum / double(a.Pixels.size());
}

std::vector<uint8_t> Jpeg(const TImage& img, int q) {
    std::vector<uint8_t> out;
    std::string detail;
    // EXPECT does not leave the function, so after a failed encode the caller still gets whatever
    // is in out.
    EXPECT_TRUE(EncodeJpeg(img, q, out, &detail)) << detail;
    return out;
}

} // namespace

TEST(EncodeJpeg, WritesBaselineJfifWithFixedSettingsAndNoOtherMarkers) {
    for (bool withCamera : {false, true}) {
        SCOPED_TRACE(withCamera ? "with camera fields" : "without camera fields");
        TImage img = Textured(101, 67); // odd sizes: partial MCUs
        if (withCamera) img.Camera.Make = "Testkamera";
        const std::vector<uint8_t> file = Jpeg(img, 90);
        const auto seg = pmtest::JpegSegments(file);
        ASSERT_FALSE(seg.empty());

        std::vector<uint8_t> markers;
        // Neighbouring segments with the same marker count once, so the test fixes the order of
        // the markers but not how many segments the tables are spread over.
        for (const auto& s : seg)
            if (markers.empty() || markers.back() != s.Marker) markers.push_back(s.Marker);
        // Start of image and JFIF, then Exif if there are camera fields, then quantization tables,
        // baseline frame, Huffman tables and start of scan. A progressive file would have 0xC2 in
        // place of 0xC0.
        std::vector<uint8_t> expected = {0xD8, 0xE0};
        if (withCamera) expected.push_back(0xE1);
        expected.insert(expected.end(), {0xDB, 0xC0, 0xC4, 0xDA});
        EXPECT_EQ(markers, expected);

        const auto& app0 = seg[1].Payload; // "JFIF\0", version, unit, Xdensity, Ydensity
        ASSERT_GE(app0.size(), 14u);
        EXPECT_EQ(std::memcmp(app0.data(), "JFIF\0", 5), 0);
        EXPECT_EQ(app0[7], 1); // dots per inch
        EXPECT_EQ(Be16(&app0[8]), 300);
        EXPECT_EQ(Be16(&app0[10]), 300);
        if (withCamera) {
            EXPECT_EQ(std::memcmp(seg[2].Payload.data(), "Exif\0\0", 6), 0);
        }

        for (const auto& s : seg) {
            if (s.Marker == 0xDB) { // every table 8-bit (baseline)
                // A baseline table is one header byte plus 64 values, so headers are 65 bytes
                // apart when a segment holds several. The upper four bits are the precision, 0 for
                // 8-bit values.
                for (size_t i = 0; i < s.Payload.size(); i += 65) EXPECT_EQ(s.Payload[i] >> 4, 0);
            }
            if (s.Marker != 0xC0) continue;
            const auto& p = s.Payload; // precision, height, width, count, then id/sampling/table
            // Six bytes of frame data and three bytes for each of three components make 15. The
            // sampling bytes are therefore at 7, 10 and 13.
            ASSERT_EQ(p.size(), 15u);
            EXPECT_EQ(p[0], 8);
            EXPECT_EQ(Be16(&p[1]), 67);
            EXPECT_EQ(Be16(&p[3]), 101);
            EXPECT_EQ(p[5], 3);
            // Luma is sampled 2x2 and both chroma components 1x1, which is 4:2:0.
            EXPECT_EQ(p[7], 0x22);
            EXPECT_EQ(p[10], 0x11);
            EXPECT_EQ(p[13], 0x11);
        }
    }
}

TEST(EncodeJpeg, QualityScalesStandardTablesWithinBaseline) {
    const TImage img = Textured(64, 64);
    // firstLuma follows from the first table entry: 16 * 0.2 = 3.2 is rounded to 3, and 16 * 10 =
    // 160. At factor 10 entries of 26 and more pass 255, so clamped is expected for quality 5
    // only.
    struct Case { int q; uint8_t firstLuma; bool clamped; };
    // Standard luminance table starts 16, 11, 12 (zig-zag); quality 50 keeps
    // it, 90 scales by 0.2, 5 by 10 which baseline clamps to 255 at most.
    for (const Case c : {Case{50, 16, false}, Case{90, 3, false}, Case{5, 160, true}}) {
        SCOPED_TRACE(c.q);
        const auto seg = pmtest::JpegSegments(Jpeg(img, c.q));
        bool seen = false, any255 = false;
        for (const auto& s : seg) {
            if (s.Marker != 0xDB) continue;
            if (!seen) {
                // Byte 0 is the table header, so the first value is at 1. Only the first segment
                // is looked at, as it begins with the luma table.
                EXPECT_EQ(s.Payload[1], c.firstLuma);
            }
            seen = true;
            for (size_t i = 0; i < s.Payload.size(); ++i)
                if (i % 65 != 0 && s.Payload[i] == 255) any255 = true;
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(any255, c.clamped);
    }
    EXPECT_GT(Jpeg(img, 95).size(), Jpeg(img, 70).size());
}

TEST(EncodeJpeg, RoundTripKeepsColoursInTheirChannels) {
    const TImage img = Textured(120, 80);
    const TImage back = DecodeJpegBgr(Jpeg(img, 95));
    ASSERT_EQ(back.Width, 120);
    ASSERT_EQ(back.Height, 80);
    // The limit leaves room for JPEG loss and the coarser chroma. Swapped red and blue would go
    // far beyond it, because red changes down the image and blue across it.
    EXPECT_LT(MeanAbsDiff(img, back), 4.0);
}

TEST(EncodeJpeg, ReusesTheStreamAndReportsMalformedImages) {
    // The vector starts out much larger than the result, so comparing with a fresh encode shows
    // that nothing of the old content or length is left. The file must end in the marker FF D9.
    std::vector<uint8_t> out(3'000'000, 0xAB); // leftovers of an earlier, larger attempt
    const TImage img = Textured(50, 40);
    ASSERT_TRUE(EncodeJpeg(img, 80, out));
    EXPECT_EQ(out, Jpeg(img, 80));
    EXPECT_EQ(out[out.size() - 2], 0xFF);
    EXPECT_EQ(out.back(), 0xD9);

    TImage broken = img;
    // Width and Height still say 50 x 40, which needs 6000 bytes of pixels. Both encoders have to
    // notice this and return false.
    broken.Pixels.resize(10);
    std::string detail;
    EXPECT_FALSE(EncodeJpeg(broken, 80, out, &detail));
    EXPECT_FALSE(detail.empty());
    EXPECT_FALSE(EncodePng(broken, out));
}

namespace {

struct TPngInfo {
    std::vector<std::string> Chunks;
    uint32_t Width = 0, Height = 0;
    int Depth = 0, ColourType = 0, Interlace = 0;
    std::vector<uint8_t> Raw; // inflated IDAT
};

TPngInfo ParsePng(const std::vector<uint8_t>& file) {
    TPngInfo info;
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() < 8 || std::memcmp(file.data(), kSig, 8) != 0) return info;
    std::vector<uint8_t> idat;
    // Each chunk has 12 bytes around its data: length, type and CRC. The loop ends when fewer than
    // that are left.
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t len = Be32(&file[pos]);
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const uint8_t* data = &file[pos + 8];
        info.Chunks.push_back(type);
        if (type == "IHDR") {
            info.Width = Be32(data);
            info.Height = Be32(data + 4);
            info.Depth = data[8];
            info.ColourType = data[9];
            info.Interlace = data[12];
        } else if (type == "IDAT") {
            // The IDAT chunks together carry one zlib stream that can be cut at any byte, so they
            // are joined before inflating.
            idat.insert(idat.end(), data, data + len);
        }
        pos += 12 + len;
    }
    const int channels = info.ColourType == 6 ? 4 : 3;
    // Each row is a filter byte followed by its pixels: a 37x23 RGB image inflates to 23 * (1 +
    // 111) = 2576 bytes.
    uLongf rawSize = uLongf(info.Height) * (1 + uLongf(info.Width) * channels);
    info.Raw.resize(rawSize);
    if (uncompress(info.Raw.data(), &rawSize, idat.data(), uLong(idat.size())) != Z_OK) info.Raw.clear();
    info.Raw.resize(rawSize);
    return info;
}

} // namespace

TEST(EncodePng, EightBitUnfilteredNotInterlacedWithExactPixels) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        TImage img = Textured(37, 23, alpha);
        // Together with the exact chunk list below, this shows that camera fields add no metadata
        // chunk to a PNG.
        img.Camera.Make = "never written to PNG";
        const TPngInfo png = ParsePng(EncodePng(img));
        EXPECT_EQ(png.Chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(png.Width, 37u);
        EXPECT_EQ(png.Height, 23u);
        EXPECT_EQ(png.Depth, 8);
        EXPECT_EQ(png.ColourType, alpha ? 6 : 2);
        EXPECT_EQ(png.Interlace, 0);
        const size_t channels = alpha ? 4 : 3, stride = 1 + 37 * channels;
        ASSERT_EQ(png.Raw.size(), 23 * stride);
        for (int32_t y = 0; y < 23; ++y) {
            const uint8_t* row = &png.Raw[size_t(y) * stride];
            // Filter type 0 leaves the bytes as they are, so the pixels below can be compared
            // without undoing a filter.
            ASSERT_EQ(row[0], 0) << "row " << y;
            for (int32_t x = 0; x < 37; ++x) {
                const uint8_t* px = img.Row(y) + 3 * x;
                const uint8_t* rgb = row + 1 + x * channels;
                // PNG stores red first and TImage blue first, hence the crossed indices.
                ASSERT_EQ(rgb[0], px[2]);
                ASSERT_EQ(rgb[1], px[1]);
                ASSERT_EQ(rgb[2], px[0]);
                if (alpha) {
                    ASSERT_EQ(rgb[3], img.AlphaRow(y)[x]);
                }
            }
        }
    }
}

// Large images are deflated in pieces on several threads; the file must still
// hold one zlib stream at level 5 whose Adler-32 (checked by uncompress) and
// rows are right across every piece boundary, and the bytes must not depend
// on the number of threads.
TEST(EncodePng, LargeImagesInPiecesStayOneValidStream) {
    // The widest case has rows of 1 + 50000 * 4 = 200001 bytes.
    struct Case { int32_t w, h; bool alpha; };
    // Many pieces of many rows; pieces of single rows longer than a piece.
    for (const Case c : {Case{700, 640, true}, Case{1000, 420, false}, Case{50000, 7, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.alpha ? " RGBA" : " RGB"));
        const TImage img = Textured(c.w, c.h, c.alpha);
        // The single-threaded file is the reference. The run with seven threads has to match it
        // byte for byte, so where the pieces are cut can't depend on the thread count.
        SetMaxThreads(1);
        const std::vector<uint8_t> serial = EncodePng(img);
        SetMaxThreads(7);
        const std::vector<uint8_t> file = EncodePng(img);
        // Set back before the first ASSERT below, which could leave the test and let later tests
        // run with seven threads.
        SetMaxThreads(0);
        EXPECT_EQ(file, serial);

        const TPngInfo png = ParsePng(file);
        // IHDR, IEND and at least two IDAT chunks, which makes sure that the image was really
        // written in pieces.
        ASSERT_GE(png.Chunks.size(), 4u);
        EXPECT_EQ(png.Chunks.front(), "IHDR");
        EXPECT_EQ(png.Chunks.back(), "IEND");
        for (size_t i = 1; i + 1 < png.Chunks.size(); ++i) EXPECT_EQ(png.Chunks[i], "IDAT");
        EXPECT_EQ(png.ColourType, c.alpha ? 6 : 2);
        EXPECT_EQ(png.Interlace, 0);
        // IHDR takes 25 bytes: 13 of data and 12 around them. The stream therefore starts at
        // offset 41.
        const size_t idat = 8 + 25 + 8; // signature, IHDR, first IDAT's length and type
        EXPECT_EQ(Be16(&file[idat]), 0x785E) << "zlib header of level 5";

        const size_t channels = c.alpha ? 4 : 3, stride = 1 + size_t(c.w) * channels;
        ASSERT_EQ(png.Raw.size(), size_t(c.h) * stride);
        for (int32_t y = 0; y < c.h; ++y) {
            const uint8_t* row = &png.Raw[size_t(y) * stride];
            ASSERT_EQ(row[0], 0) << "row " << y;
            for (int32_t x = 0; x < c.w; ++x) {
                const uint8_t* px = img.Row(y) + 3 * x;
                const uint8_t* rgba = row + 1 + size_t(x) * channels;
                ASSERT_TRUE(rgba[0] == px[2] && rgba[1] == px[1] && rgba[2] == px[0] &&
                            (!c.alpha || rgba[3] == img.AlphaRow(y)[x]))
                    << "pixel " << x << "," << y;
            }
        }
    }
}

// ---- the limit search ---------------------------------------------------------

namespace {

// Fake encoder: an attempt at quality q is q * 100 bytes (a PNG always 9000),
// its first byte the quality, and every call is noted.
struct TFakeEncoder {
    std::vector<int32_t> Calls;
    bool Fail = false;
    bool Empty = false;
    TEncoder Fn() {
        // The lambda keeps a pointer to this object, so the fake must outlive the job that uses
        // it. The tests declare it before the job for that reason.
        return [this](const TImage&, bool png, int32_t q, std::vector<uint8_t>& out) {
            // Noted before the failure check, so failed attempts count as calls too.
            Calls.push_back(q);
            if (Fail) return false;
            // With Empty set the encoder reports success and leaves out alone, which imitates an
            // encoder that produced nothing.
            if (!Empty) out.assign(png ? 9000 : size_t(q) * 100, uint8_t(q));
            return true;
        };
    }
};

} // namespace

TEST(EncodeWithinLimit, SearchOrderAndResult) {
    struct Case {
        const char* name;
        int32_t quality;
        int64_t limit;
        bool png;
        std::vector<int32_t> calls;
        bool fits;
        int32_t chosen;
    };
    // A limit of 0 means none, and a size equal to the limit fits. After a miss the search bisects
    // from 70 to one below the start. For 8500: 79 fits, 84 fits, 87 is too big, 85 fits, 86 is
    // too big, so 85 wins. A start at 70 or below, or a PNG, gets no search.
    const Case cases[] = {
        {"no limit: one attempt", 90, 0, false, {90}, true, 90},
        {"first attempt fits", 90, 9000, false, {90}, true, 90},
        {"bisection keeps 85", 90, 8500, false, {90, 79, 84, 87, 85, 86}, true, 85},
        {"only 70 fits", 90, 7000, false, {90, 79, 74, 71, 70}, true, 70},
        {"nothing fits", 90, 6999, false, {90, 79, 74, 71, 70}, false, -1},
        {"quality 71 searches only 70", 71, 7000, false, {71, 70}, true, 70},
        {"quality 70: no search", 70, 6999, false, {70}, false, -1},
        {"quality 60: no search", 60, 5999, false, {60}, false, -1},
        {"PNG: no search", 90, 8999, true, {90}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TImage img(2, 2);
        // The preset output shows whether a search without a fit touched it. In the case that
        // keeps 85 the last attempt is 86, so output and attempt must end up with different
        // contents.
        std::vector<uint8_t> attempt, output = {1, 2, 3};
        TFakeEncoder fake;
        TEncodeJob job(img, attempt, output);
        job.Png = c.png;
        job.Limit = c.limit;
        job.Encoder = fake.Fn();
        job.ChosenQuality = 42; // a stale value from an earlier trial must not survive
        EXPECT_EQ(job.EncodeWithinLimit(c.quality), c.fits);
        EXPECT_EQ(fake.Calls, c.calls);
        EXPECT_EQ(job.ChosenQuality, c.chosen);
        if (c.fits) {
            ASSERT_FALSE(output.empty());
            EXPECT_EQ(output.size(), size_t(c.png ? 9000 : c.chosen * 100));
            EXPECT_EQ(output.front(), uint8_t(c.png ? c.quality : c.chosen));
        } else {
            EXPECT_EQ(output, (std::vector<uint8_t>{1, 2, 3})) << "output rewritten without a fit";
        }
        // The attempt stream keeps the last attempt, whether it fitted or not.
        EXPECT_EQ(attempt.front(), uint8_t(c.calls.back()));
    }
}

TEST(TryEncode, Failures) {
    const TImage img(2, 2);
    // Shared by all cases, yet still empty for the cases without bytes, because no case makes the
    // fake write anything.
    std::vector<uint8_t> attempt, output;
    struct Case { const char* name; bool png, fail, empty, cancel; std::string message; };
    const Case cases[] = {
        {"JPEG encoder fails", false, true, false, false, "JPEG-Export fehlgeschlagen."},
        {"PNG encoder fails", true, true, false, false, "PNG-Export fehlgeschlagen."},
        {"no bytes", false, false, true, false, "Die Ausgabedatei ist leer."},
        {"no PNG bytes", true, false, true, false, "Die Ausgabedatei ist leer."},
        {"cancelled", false, false, false, true, "Abgebrochen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeEncoder fake;
        fake.Fail = c.fail;
        fake.Empty = c.empty;
        TEncodeJob job(img, attempt, output);
        job.Png = c.png;
        job.Encoder = fake.Fn();
        if (c.cancel) job.Cancel = [] { return true; };
        try {
            job.TryEncode(90);
            ADD_FAILURE() << "no error";
        } catch (const Cancelled& e) {
            // A failure wrongly reported as a cancellation would arrive here as well, and this
            // check exposes it.
            EXPECT_TRUE(c.cancel);
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_TRUE(fake.Calls.empty()) << "encoded although cancelled";
        } catch (const Error& e) {
            EXPECT_FALSE(c.cancel);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // A throwing attempt must not leave a quality behind that looks like a result.
        EXPECT_EQ(job.ChosenQuality, -1);
    }
}

TEST(TryEncode, RealEncodersMeetALimit) {
    const TImage img = Textured(320, 240);
    std::vector<uint8_t> attempt, output;
    TEncodeJob job(img, attempt, output);
    std::vector<uint8_t> at90, at75;
    ASSERT_TRUE(EncodeJpeg(img, 90, at90));
    ASSERT_TRUE(EncodeJpeg(img, 75, at75));
    // Without this the first attempt at 90 would already fit the limit and nothing would be
    // searched.
    ASSERT_GT(at90.size(), at75.size());
    // Exactly the size at quality 75, so 75 itself fits and the search may settle there or higher,
    // but below 90.
    job.Limit = int64_t(at75.size());
    ASSERT_TRUE(job.EncodeWithinLimit(90));
    EXPECT_GE(job.ChosenQuality, 75);
    EXPECT_LT(job.ChosenQuality, 90);
    EXPECT_LE(int64_t(output.size()), job.Limit);
    EXPECT_EQ(output, Jpeg(img, job.ChosenQuality));

    TImage withAlpha = Textured(64, 48, true);
    // Uses the same two vectors, which still hold JPEG data, so the PNG has to replace their
    // contents completely.
    TEncodeJob png(withAlpha, attempt, output);
    png.Png = true;
    ASSERT_TRUE(png.EncodeWithinLimit(90));
    EXPECT_EQ(output, EncodePng(withAlpha));
}

TEST(NextEdge, FactorRuleAndFloor) {
    struct Case { int32_t edge; int64_t size, limit; int32_t next; };
    // First row: 0.94 * sqrt(512000 / 1200000) is about 0.614, and 2048 * 0.614 is cut to 1257.
    // Second row: the factor would be about 0.907, so 0.85 applies and 1740.8 is cut to 1740. The
    // size in the last row does not fit 32 bits.
    const Case cases[] = {
        {2048, 1200000, 512000, 1257},    // factor 0.94 * sqrt(limit / size)
        {2048, 1100000, 1024000, 1740},   // capped at 0.85
        {70, 80000, 70000, 64},           // Trunc(70 * 0.85) = 59, raised to 64
        {65, 10'000'000, 1000, 64},
        {4000, 4'000'000'000, 1024, 64},
    };
    for (const Case& c : cases) EXPECT_EQ(NextEdge(c.edge, c.size, c.limit), c.next) << c.edge << " " << c.size;
    // An edge at or below the floor of 64 can't shrink further, so the call throws, while 65 above
    // still gets a last trial at 64.
    for (int32_t edge : {64, 1}) {
        try {
            NextEdge(edge, 2000, 1000);
            ADD_FAILURE() << "edge " << edge << " accepted";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Das Größenlimit ist nicht erreichbar.");
        }
    }
}

TEST(NextEdge, LimitIsUnreachableOnlyAfterATrialAt64) {
    // The trial loop of the pipeline, reduced to edges: attempts always twice
    // the limit, so every trial misses.
    const TImage img(2, 2);
    std::vector<uint8_t> attempt, output;
    TEncodeJob job(img, attempt, output);
    // Size 2000 against 1000 gives a factor of 0.94 * sqrt(0.5), about 0.665: 300, 199, 132, 87,
    // and then 57 raised to 64. The next call, made with 64, throws and ends the loop.
    job.Limit = 1000;
    job.Encoder = [](const TImage&, bool, int32_t, std::vector<uint8_t>& out) {
        out.assign(2000, 0);
        return true;
    };
    std::vector<int32_t> edges;
    int32_t edge = 300;
    std::string message;
    try {
        for (;;) {
            edges.push_back(edge);
            if (job.EncodeWithinLimit(90)) break;
            // The size comes from attempt, which keeps the last try that missed; output receives
            // nothing without a fit.
            edge = NextEdge(edge, int64_t(attempt.size()), job.Limit);
        }
    } catch (const Error& e) {
        message = e.what();
    }
    EXPECT_EQ(edges, (std::vector<int32_t>{300, 199, 132, 87, 64}));
    EXPECT_EQ(message, "Das Größenlimit ist nicht erreichbar.");
}
