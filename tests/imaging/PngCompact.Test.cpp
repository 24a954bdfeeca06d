// Compact PNG copies: the same picture as the standard copy, in fewer bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <zlib.h>

#include "DecodeFixtures.h"
#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Image.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/Resize.PngStream.h"
#include "imaging/codecs/Resize.Decoder.h"

using namespace pm;

namespace {

// Smooth colours with noise, and (with alpha) a transparent left third whose
// hidden colours are noise too, a soft edge and an opaque rest.
TImage Photo(int32_t w, int32_t h, bool alpha) {
    TImage img(w, h, alpha);
    uint32_t seed = 99;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            for (int c = 0; c < 3; ++c)
                img.Row(y)[x * 3 + c] =
                    uint8_t(std::clamp(int(120 + 80 * std::sin(x * 0.02 * (c + 1) + y * 0.013)) + noise, 0, 255));
            if (alpha) img.AlphaRow(y)[x] = uint8_t(std::clamp((x - w / 3) * 8, 0, 255));
        }
    return img;
}

TImage Decode(const std::vector<uint8_t>& png) {
    TImage img;
    DecodeImage(TBytes(png.data(), png.size()), img);
    return img;
}

// The filter type of every row, from the inflated image data.
std::set<int> FilterTypes(const std::vector<uint8_t>& png, size_t rowBytes, int32_t rows) {
    std::vector<uint8_t> data;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t n = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        if (std::equal(png.begin() + long(pos) + 4, png.begin() + long(pos) + 8, "IDAT"))
            data.insert(data.end(), png.begin() + long(pos) + 8, png.begin() + long(pos) + 8 + long(n));
        pos += 12 + n;
    }
    std::vector<uint8_t> raw(rowBytes * size_t(rows));
    uLongf size = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, data.data(), uLong(data.size())), Z_OK);
    EXPECT_EQ(size, raw.size());
    std::set<int> types;
    for (int32_t y = 0; y < rows; ++y) types.insert(raw[size_t(y) * rowBytes]);
    return types;
}

} // namespace

TEST(PngCompact, SamePictureFewerBytes) {
    struct Case { int32_t w, h; bool alpha; };
    // Small (one piece) and large enough for several pieces, which must carry
    // the rows before them for the filters as for the dictionary.
    const Case cases[] = {{37, 23, true}, {40, 30, false}, {700, 500, true}, {900, 400, false}};
    for (const Case& c : cases) {
        const TImage img = Photo(c.w, c.h, c.alpha);
        std::vector<uint8_t> standard, compact;
        ASSERT_TRUE(EncodePng(img, standard));
        TEncodeSettings settings;
        settings.Compact = true;
        ASSERT_TRUE(EncodePng(img, compact, nullptr, settings));
        EXPECT_LT(double(compact.size()), 0.8 * double(standard.size())) << c.w << "x" << c.h;

        const TImage back = Decode(compact);
        ASSERT_EQ(back.Width, c.w);
        ASSERT_EQ(back.Alpha, img.Alpha);
        for (size_t p = 0; p < size_t(c.w) * size_t(c.h); ++p)
            for (int k = 0; k < 3; ++k) {
                const uint8_t want = c.alpha && img.Alpha[p] == 0 ? 0 : img.Pixels[p * 3 + size_t(k)];
                ASSERT_EQ(back.Pixels[p * 3 + size_t(k)], want) << c.w << "x" << c.h << " pixel " << p;
            }
        const std::set<int> types = FilterTypes(compact, 1 + size_t(c.w) * (c.alpha ? 4 : 3), c.h);
        EXPECT_GT(types.size(), 1u) << "rows choose their filters";
        EXPECT_EQ(FilterTypes(standard, 1 + size_t(c.w) * (c.alpha ? 4 : 3), c.h), std::set<int>{0});
    }
}

// The profile's compact option reaches the PNG copy; the thumbnail stays a
// standard PNG.
TEST(PngCompact, ProfileOptionMakesTheCopyCompact) {
    const TImage img = Photo(300, 200, true);
    test::Bytes rgba;
    for (size_t p = 0; p < img.Alpha.size(); ++p)
        rgba.insert(rgba.end(), {img.Pixels[p * 3 + 2], img.Pixels[p * 3 + 1], img.Pixels[p * 3], img.Alpha[p]});
    test::PngOptions o;
    o.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    const TSourceImage source{{}, test::MakePng(300, 200, test::Rows(300, 200, 4, rgba), o)};
    TResizeProfile profile;
    profile.Name = "Test";
    profile.Edge = 2048;
    std::vector<uint8_t> standard, compact;
    TEncodedImage a, b;
    ProcessImage(source, profile, standard, a, {});
    profile.Compact = true;
    ProcessImage(source, profile, compact, b, {});
    ASSERT_EQ(b.Ext, ".png");
    EXPECT_LT(compact.size(), standard.size());
    EXPECT_EQ(Decode(compact).Alpha, img.Alpha);
    EXPECT_EQ(a.Thumb, b.Thumb);
}
