// PNG files that state their colour space by chunks instead of an ICC profile
// (gAMA, cHRM, sRGB, cICP) come out as a colour-managed viewer shows them.
// The expected pixels are computed here from the chunks' meaning with the
// colour formulas (no lcms), from the samples as stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "DecodeFixtures.h"
#include "imaging/Resize.Scale.h"
#include "imaging/codecs/Resize.Color.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "support/Missing.h"

namespace pm::test {
namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// The result stays an unrounded double on the 0 to 255 scale, so Distance can measure fractions of
// a level. Linear 0.5 gives about 187.5. The clamp comes first because converting from wider
// primaries can yield values below 0 or above 1, which an 8-bit pixel can't hold and pow can't
// take when negative.
double SrgbEncode(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}
// Undoes the curve in SrgbEncode, but takes its input as 0 to 1 rather than 0 to 255 and doesn't
// clamp.
double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Cofactors divided by the determinant, so the matrix must be invertible.
Matrix Inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // a and b pick rows from j while c and d pick columns from i, which builds in the
            // transpose. Taking the indices cyclically also supplies the signs: for i=0, j=1 they
            // are 2, 0, 1, 2, giving m[2][1]*m[0][2] - m[2][2]*m[0][1], already the negated minor.
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    // Has to start at zero, since the loop adds into it.
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Linear RGB to XYZ for primaries and white given as xy (red, green, blue, white).
Matrix ToXyz(const std::array<double, 8>& xy) {
    // Column c becomes the XYZ of primary c at Y = 1. The y values are divisors, so none may be
    // zero.
    Matrix p;
    for (int c = 0; c < 3; ++c) {
        const double x = xy[2 * size_t(c)], y = xy[2 * size_t(c) + 1];
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1 - x - y) / y;
    }
    const double wx = xy[6], wy = xy[7];
    // The white's XYZ at Y = 1; for 0.3127, 0.3290 that is about 0.950, 1, 1.089.
    const double white[3] = {wx / wy, 1.0, (1 - wx - wy) / wy};
    const Matrix inv = Inverse(p);
    for (int c = 0; c < 3; ++c) {
        // s is how much of primary c is needed for the three to add up to the white. With the
        // columns scaled by it, RGB 1, 1, 1 maps exactly to the white. inv was taken before the
        // loop changes p, so the scaling doesn't disturb the later columns.
        const double s = inv[c][0] * white[0] + inv[c][1] * white[1] + inv[c][2] * white[2];
        for (int r = 0; r < 3; ++r) p[r][c] *= s;
    }
    return p;
}

// All three sets share one white point, so Managed can go from one to another through XYZ without
// adapting the white.
constexpr std::array<double, 8> kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
constexpr std::array<double, 8> kAdobe = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290};
constexpr std::array<double, 8> kDisplayP3 = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};

// The chunk, with its length and CRC, spliced in right after IHDR.
Bytes WithChunk(Bytes png, const char* type, const Bytes& payload) {
    // 12 bytes surround the payload: 4 for the length, 4 for the type and 4 for the CRC.
    Bytes chunk(12 + payload.size());
    // The length counts the payload alone, and the CRC below covers type and payload but not the
    // length. A mismatch in either makes the chunk invalid.
    const uint32_t n = uint32_t(payload.size());
    chunk[0] = uint8_t(n >> 24), chunk[1] = uint8_t(n >> 16), chunk[2] = uint8_t(n >> 8), chunk[3] = uint8_t(n);
    std::copy(type, type + 4, chunk.begin() + 4);
    std::copy(payload.begin(), payload.end(), chunk.begin() + 8);
    const uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(4 + payload.size())));
    for (int k = 0; k < 4; ++k) chunk[8 + payload.size() + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
    // 33 is the 8-byte signature plus the 25 bytes of IHDR (13 of data and 12 around them). Since
    // each call inserts at this same place, the chunk added last comes first in the file, and all
    // of them precede the palette, the pixel data and any embedded profile.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// PNG integers are big-endian: 45455 becomes 00 00 B1 8F.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes Chrm(const std::array<double, 8>& xy) {
    // Stored white first, then red, green, blue; units of 1/100000.
    const int order[8] = {6, 7, 0, 1, 2, 3, 4, 5};
    Bytes b;
    for (int k : order) {
        // Rounded rather than cut off, because a product such as 0.3127 * 100000 may land just
        // under the whole number and would lose a unit.
        const Bytes v = Be32(uint32_t(std::lround(xy[size_t(k)] * 100000)));
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}

// What a fixture says about its colours, and how they look.
struct TSpace {
    double Exponent = 0; // linear = v ^ Exponent; 0 = sRGB's curve
    // With sRGB's primaries as the default, an initialiser such as {1.0} changes the curve alone.
    std::array<double, 8> Xy = kSrgb;
};

// Samples must hold Width * Height * Channels values. Whoever changes the size after Ramp has to
// refill it, as StreamedMatchesWhole does.
struct TFixture {
    int Width = 16, Height = 16, Depth = 8, Channels = 3; // channels: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::vector<uint32_t> Samples;                          // as stored, Channels per pixel
};

// 256 pixels whose channels run through the whole range in different orders.
TFixture Ramp(int depth, int channels) {
    TFixture f;
    f.Depth = depth;
    f.Channels = channels;
    for (int p = 0; p < f.Width * f.Height; ++p)
        for (int c = 0; c < channels; ++c) {
            // 7 shares no factor with 256, so over the 256 pixels every channel takes each value
            // from 0 to 255 once, the second one in a different order. Pixel 10 has 10, 110 and 90
            // in its first three channels.
            const uint32_t v = uint32_t((p * (c == 1 ? 7 : 1) + c * 40) % 256);
            // Multiplying by 257 spreads 0..255 over 0..65535. The small addition makes the low
            // byte differ from the high one, so the samples aren't just widened 8-bit values: v =
            // 1 at p = 1 gives 266, bytes 1 and 10. The cap holds v = 255 at 65535.
            f.Samples.push_back(depth == 16 ? std::min<uint32_t>(65535, v * 257 + uint32_t(p % 7) * 9) : v);
        }
    return f;
}

Bytes Encode(const TFixture& f, bool interlace = false) {
    PngOptions o;
    o.bitDepth = f.Depth;
    o.interlace = interlace;
    o.colorType = f.Channels == 1   ? PNG_COLOR_TYPE_GRAY
                  : f.Channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                  : f.Channels == 3 ? PNG_COLOR_TYPE_RGB
                                    : PNG_COLOR_TYPE_RGB_ALPHA;
    std::vector<Bytes> rows;
    const size_t perRow = size_t(f.Width) * size_t(f.Channels);
    for (int y = 0; y < f.Height; ++y) {
        Bytes row;
        for (size_t k = 0; k < perRow; ++k) {
            const uint32_t v = f.Samples[size_t(y) * perRow + k];
            // At 16 bits the high byte goes first, as PNG stores it; at 8 bits only the low byte
            // is written.
            if (f.Depth == 16) row.push_back(uint8_t(v >> 8));
            row.push_back(uint8_t(v));
        }
        rows.push_back(row);
    }
    return MakePng(f.Width, f.Height, rows, o);
}

// The sRGB bytes a colour-managed viewer shows for one stored pixel.
std::array<double, 3> Managed(const TSpace& space, const uint32_t* px, int colourChannels, int depth) {
    const double top = depth == 16 ? 65535.0 : 255.0;
    double lin[3];
    for (int c = 0; c < 3; ++c) {
        // Grey repeats sample 0 for all three channels. Alpha is never read here.
        const double v = px[colourChannels == 1 ? 0 : c] / top;
        lin[c] = space.Exponent > 0 ? std::pow(v, space.Exponent) : SrgbDecode(v);
    }
    // Linear RGB of the source goes to XYZ and from there to linear sRGB. For sRGB's own primaries
    // the product is the identity up to rounding, so just the curve matters: a 16-bit sample of
    // 32768 with exponent 1 comes out near 187.5.
    const Matrix m = Multiply(Inverse(ToXyz(kSrgb)), ToXyz(space.Xy));
    std::array<double, 3> rgb;
    for (int r = 0; r < 3; ++r) rgb[size_t(r)] = SrgbEncode(m[r][0] * lin[0] + m[r][1] * lin[1] + m[r][2] * lin[2]);
    return rgb;
}

// In levels of the 8-bit output.
struct TDistance {
    double Median = 0;
    double Mean = 0;
    double Max = 0;
};

// Distance of the decoded pixels (BGR) from the managed rendering of the
// stored ones, over every channel.
TDistance Distance(const TImage& img, const TSpace& space, const std::vector<uint32_t>& samples, int channels,
                   int depth) {
    // Alpha is stepped over by the stride of channels, but takes no part in the distance.
    const int colour = channels <= 2 ? 1 : 3;
    std::vector<double> d;
    for (size_t p = 0; p < size_t(img.Width) * size_t(img.Height); ++p) {
        const auto want = Managed(space, samples.data() + p * size_t(channels), colour, depth);
        // want is in RGB order and the image in BGR, hence 2 - c.
        for (int c = 0; c < 3; ++c) d.push_back(std::fabs(img.Pixels[p * 3 + size_t(2 - c)] - want[size_t(c)]));
    }
    std::sort(d.begin(), d.end());
    double sum = 0;
    for (double v : d) sum += v;
    // Relies on the sort above and on at least one pixel. The count is even for these 16 by 16
    // pictures (768 values), and the median is then the upper of the two middle ones.
    return {d[d.size() / 2], sum / double(d.size()), d.back()};
}

// The tests use edge 0 for the whole picture and a positive edge for scaling during decoding.
TImage Decode(const Bytes& bytes, int32_t edge = 0) {
    TImage img;
    DecodeImage(TBytes(bytes.data(), bytes.size()), img, edge);
    return img;
}

} // namespace

TEST(DecodePngColour, ChunksAreAppliedLikeAProfile) {
    struct Case {
        const char* Name;
        int Depth, Channels;
        bool Interlace;
        // In units of 1/100000 of the encoding exponent, so the decoding exponent in Shown is its
        // inverse: 35000 means 0.35, and linear = v ^ (1 / 0.35).
        uint32_t Gamma; // gAMA value, 0 = none
        std::array<double, 8> Chrm; // written unless sRGB's
        // Primaries, transfer curve, matrix and full-range flag, one byte each; empty writes no
        // chunk.
        Bytes Cicp;
        TSpace Shown;
    };
    const Case cases[] = {
        {"gamma 0.35", 8, 3, false, 35000, kSrgb, {}, {1 / 0.35}},
        {"gamma 2.5", 8, 3, false, 250000, kSrgb, {}, {1 / 2.5}},
        {"gamma 0.7 grey", 8, 1, false, 70000, kSrgb, {}, {1 / 0.7}},
        {"linear 16-bit", 16, 3, false, 100000, kSrgb, {}, {1.0}},
        {"linear 16-bit grey, alpha", 16, 2, false, 100000, kSrgb, {}, {1.0}},
        {"linear 16-bit grey", 16, 1, false, 100000, kSrgb, {}, {1.0}},
        {"linear 16-bit RGBA", 16, 4, false, 100000, kSrgb, {}, {1.0}},
        {"linear 16-bit RGBA, interlaced", 16, 4, true, 100000, kSrgb, {}, {1.0}},
        {"gamma 2.0 with Adobe RGB primaries", 8, 3, false, 50000, kAdobe, {}, {2.0, kAdobe}},
        {"cICP Display P3", 8, 3, false, 0, kSrgb, {12, 13, 0, 1}, {0, kDisplayP3}},
        {"cICP linear BT.709, 16-bit", 16, 3, false, 0, kSrgb, {1, 8, 0, 1}, {1.0}},
    };
    for (const Case& c : cases) {
        const TFixture f = Ramp(c.Depth, c.Channels);
        Bytes png = Encode(f, c.Interlace);
        if (c.Gamma) png = WithChunk(png, "gAMA", Be32(c.Gamma));
        if (c.Chrm != kSrgb) png = WithChunk(png, "cHRM", Chrm(c.Chrm));
        if (!c.Cicp.empty()) png = WithChunk(png, "cICP", c.Cicp);
        const TImage img = Decode(png);
        // Stops before Distance walks pixels that don't match the fixture.
        ASSERT_EQ(img.Width, f.Width) << c.Name;
        const TDistance d = Distance(img, c.Shown, f.Samples, c.Channels, c.Depth);
        RecordProperty(std::string(c.Name) + " median", std::to_string(d.Median));
        // Half of all values must lie within one level, which leaves room for rounding; no single
        // value may be more than 3 off.
        EXPECT_LE(d.Median, 1.0) << c.Name;
        EXPECT_LE(d.Max, 3.0) << c.Name;
        // An even channel count means the last sample of each pixel is alpha.
        if (c.Channels % 2 == 0) {
            ASSERT_EQ(img.Alpha.size(), size_t(f.Width) * size_t(f.Height)) << c.Name;
            for (size_t p = 0; p < img.Alpha.size(); ++p) {
                const uint32_t a = f.Samples[p * size_t(c.Channels) + size_t(c.Channels) - 1];
                // Alpha is scaled linearly and must not go through the colour curve. 257 fits
                // because the cases with alpha are all 16-bit: 32896 gives 128. The tolerance of
                // 0.5 asks for rounding to nearest.
                ASSERT_NEAR(img.Alpha[p], a / 257.0, 0.5) << c.Name;
            }
        }
    }
}

// Streamed into the first scaling, a converted 16-bit file gives the same
// picture as decoded whole and then scaled.
TEST(DecodePngColour, StreamedMatchesWhole) {
    TFixture f = Ramp(16, 4);
    // Ramp filled the samples for 16 by 16, so they are dropped and made anew for the larger size.
    f.Width = 64;
    f.Height = 48;
    f.Samples.clear();
    for (int p = 0; p < 64 * 48; ++p)
        for (int c = 0; c < 4; ++c) f.Samples.push_back(uint32_t((p * (c + 3) * 131) % 65536));
    // The linear gamma forces a conversion, so both paths have to convert as well as scale.
    const Bytes png = WithChunk(Encode(f), "gAMA", Be32(100000));
    TImage whole = Decode(png);
    ScaleToEdge(whole, 20);
    const TImage streamed = Decode(png, 20);
    // Exact equality also fixes the order of work: whole was converted before it was scaled, and
    // scaling first would average different values.
    EXPECT_EQ(streamed.Pixels, whole.Pixels);
    EXPECT_EQ(streamed.Alpha, whole.Alpha);
}

// Chunks that mean sRGB, and chunks beside a profile or an sRGB chunk, leave
// the pixels exactly as the plain file gives them.
TEST(DecodePngColour, SrgbAndProfilesWin) {
    for (const int depth : {8, 16}) {
        const TFixture f = Ramp(depth, 3);
        const Bytes plain = Encode(f);
        const TImage reference = Decode(plain);
        const Bytes srgbIntent = {0};
        // In turn: the usual gAMA for sRGB, the same with sRGB's primaries, a linear gAMA
        // overruled by an sRGB chunk, and cICP naming sRGB's primaries and curve.
        const Bytes same[] = {
            WithChunk(plain, "gAMA", Be32(45455)),
            WithChunk(WithChunk(plain, "cHRM", Chrm(kSrgb)), "gAMA", Be32(45455)),
            WithChunk(WithChunk(plain, "gAMA", Be32(100000)), "sRGB", srgbIntent),
            WithChunk(plain, "cICP", {1, 13, 0, 1}),
        };
        for (const Bytes& png : same) EXPECT_EQ(Decode(png).Pixels, reference.Pixels) << depth;
    }
    // An embedded profile wins over gAMA and cICP: the file decodes as with the profile alone.
    TColourSpace adobe;
    std::copy(kAdobe.begin(), kAdobe.end(), adobe.Xy);
    adobe.Exponent = 2.2;
    PngOptions o;
    o.icc = ProfileOf(adobe, false);
    ASSERT_FALSE(o.icc.empty());
    const TFixture f = Ramp(8, 3);
    std::vector<Bytes> rows;
    // Rows are built by hand because Encode has no way to pass a profile on; at 8 bits each sample
    // is one byte.
    for (int y = 0; y < f.Height; ++y) {
        Bytes row;
        for (int k = 0; k < f.Width * 3; ++k) row.push_back(uint8_t(f.Samples[size_t(y) * size_t(f.Width) * 3 + size_t(k)]));
        rows.push_back(row);
    }
    const Bytes withProfile = MakePng(f.Width, f.Height, rows, o);
    const TImage reference = Decode(withProfile);
    // Shows that the profile changes the pixels, so the two comparisons below are against a
    // converted picture and not the plain one.
    EXPECT_NE(reference.Pixels, Decode(Encode(f)).Pixels) << "the profile is applied";
    EXPECT_EQ(Decode(WithChunk(withProfile, "gAMA", Be32(100000))).Pixels, reference.Pixels);
    EXPECT_EQ(Decode(WithChunk(withProfile, "cICP", {12, 8, 0, 1})).Pixels, reference.Pixels);
}

// PngSuite's gamma files, as a colour-managed viewer shows them.
TEST(DecodePngColour, PngSuiteGammaFiles) {
    const std::filesystem::path suite = std::filesystem::path(PM_TEST_CORPUS) / "png" / "pngsuite";
    if (!std::filesystem::exists(suite)) PM_MISSING("the shared corpus at " << suite);
    for (const char* name : {"g03n2c08", "g03n0g16", "g03n3p04", "g04n2c08", "g05n2c08", "g07n0g16", "g25n2c08",
                             "g25n0g16", "g25n3p04", "basn2c16", "basn0g16"}) {
        const Bytes bytes = ReadAll(suite / (std::string(name) + ".png"));
        ASSERT_FALSE(bytes.empty()) << name;
        const TImage img = Decode(bytes);
        // Expected from the samples as stored, expanded from palette or bit
        // depth by libpng but otherwise untouched.
        std::vector<uint32_t> samples;
        {
            png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(png);
            size_t at = 0;
            struct TReader { const Bytes* b; size_t* at; } reader{&bytes, &at};
            // libpng takes a plain function pointer, so the lambda can't capture. It reaches the
            // bytes and the read position through the reader pointer, which must stay alive until
            // the image is read.
            png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
                auto* r = static_cast<TReader*>(png_get_io_ptr(p));
                std::copy_n(r->b->data() + *r->at, n, out);
                *r->at += n;
            });
            png_read_info(png, info);
            png_fixed_point gamma = 0;
            ASSERT_TRUE(png_get_gAMA_fixed(png, info, &gamma)) << name;
            // Palette entries become RGB and small grey depths become 8 bits. No gamma handling is
            // requested from libpng, so the values keep their stored encoding.
            png_set_expand(png);
            // Gives grey files three equal channels, to match the 3 passed to Distance.
            png_set_gray_to_rgb(png);
            // Has to follow the transformations and precede the queries below, so that depth and
            // row size describe the expanded rows: a 4-bit palette file then reports 8.
            png_read_update_info(png, info);
            const int depth = png_get_bit_depth(png, info);
            const size_t rowBytes = png_get_rowbytes(png, info);
            std::vector<uint8_t> rows(rowBytes * png_get_image_height(png, info));
            std::vector<png_bytep> pointers;
            // The pointers lead into rows, which must not be resized before the image is read.
            for (size_t y = 0; y < png_get_image_height(png, info); ++y) pointers.push_back(rows.data() + y * rowBytes);
            png_read_image(png, pointers.data());
            // Two big-endian bytes join into one 16-bit sample, 0x12 and 0x34 into 0x1234; at 8
            // bits each byte is a sample.
            for (size_t k = 0; k < rows.size(); k += depth == 16 ? 2 : 1)
                samples.push_back(depth == 16 ? uint32_t(rows[k]) << 8 | rows[k + 1] : rows[k]);
            png_destroy_read_struct(&png, &info, nullptr);
            // A stored 35000 gives an exponent of about 2.857. The primaries stay at sRGB's.
            const TSpace shown{100000.0 / double(gamma)};
            const TDistance d = Distance(img, shown, samples, 3, depth);
            RecordProperty(std::string(name) + " median", std::to_string(d.Median));
            RecordProperty(std::string(name) + " mean", std::to_string(d.Mean));
            // Looser than for the generated files, and the maximum isn't checked, so single values
            // may lie further off.
            EXPECT_LE(d.Median, 4.0) << name;
            EXPECT_LE(d.Mean, 4.0) << name;
        }
    }
}

} // namespace pm::test
