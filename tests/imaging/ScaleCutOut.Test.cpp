// Cut-outs reduced with their alpha plane: whatever colour hides under the
// transparent pixels must not show at the edge once the copy is composited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/Resize.Image.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Scale.h"
#include "imaging/codecs/Resize.Orientation.h"

using namespace pm;

namespace {

// A white disc with an antialiased rim on transparent pixels of the given
// hidden colour (BGR), plus a hard-edged white square.
TImage CutOut(int32_t w, int32_t h, const uint8_t hidden[3]) {
    TImage img(w, h, true);
    const double cx = w * 0.4, cy = h * 0.5, r = h * 0.35;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r;
            const bool square = x > w * 0.8 && x < w * 0.95 && y > h * 0.2 && y < h * 0.6;
            const int a = square ? 255 : std::clamp(int(std::lround((0.5 - d) * 255)), 0, 255);
            img.AlphaRow(y)[x] = uint8_t(a);
            for (int c = 0; c < 3; ++c) img.Row(y)[size_t(x) * 3 + c] = a == 0 ? hidden[c] : 255;
        }
    return img;
}

struct TEdgeFaults {
    int Darkest = 255; // lowest channel composited over grey 128
    int RedExcess = 0; // largest R - G composited
};

TEdgeFaults OverGrey(const TImage& img) {
    TEdgeFaults f;
    for (size_t p = 0; p < img.Alpha.size(); ++p) {
        const int a = img.Alpha[p];
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = (img.Pixels[p * 3 + size_t(c)] * a + 128 * (255 - a) + 127) / 255;
        f.Darkest = std::min({f.Darkest, v[0], v[1], v[2]});
        f.RedExcess = std::max(f.RedExcess, v[2] - v[1]);
    }
    return f;
}

class ScaleCutOut : public ::testing::Test {
protected:
    void TearDown() override { SetMaxThreads(0); }
};

} // namespace

TEST_F(ScaleCutOut, HiddenColoursStayHidden) {
    const uint8_t black[3] = {0, 0, 0}, red[3] = {0, 0, 255};
    for (const uint8_t* hidden : {black, red}) {
        const TImage source = CutOut(900, 600, hidden);
        // Whole, and streamed as a decoder feeds it (stored turned, orientation 6).
        TImage whole = source;
        ScaleToEdge(whole, 256);
        TImage stored = source;
        ApplyOrientation(stored, 8); // 6 turns it back upright
        SetMaxThreads(4);
        TScaleStream stream(stored.Width, stored.Height, 6, true, 256);
        for (int32_t y = 0; y < stored.Height; y += 16)
            stream.AddRows(stored.Row(y), stored.AlphaRow(y), std::min(16, stored.Height - y));
        const TImage streamed = stream.Finish();
        ASSERT_EQ(streamed.Pixels, whole.Pixels);
        ASSERT_EQ(streamed.Alpha, whole.Alpha);

        const TEdgeFaults f = OverGrey(whole);
        RecordProperty(hidden == red ? "red_darkest" : "black_darkest", f.Darkest);
        RecordProperty(hidden == red ? "red_excess" : "black_excess", f.RedExcess);
        EXPECT_GE(f.Darkest, 128 - 4) << (hidden == red ? "red" : "black") << " under the transparent pixels";
        EXPECT_LE(f.RedExcess, 12) << (hidden == red ? "red" : "black") << " under the transparent pixels";
    }
}

// An opaque part keeps the exact arithmetic of an image without alpha: every
// sample whose taps stay inside the opaque rectangle is the plain result.
TEST_F(ScaleCutOut, OpaqueRegionIsExact) {
    TImage img(300, 200, true);
    uint32_t noise = 7;
    for (auto& v : img.Pixels) v = uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x) img.AlphaRow(y)[x] = (x >= 100 && y >= 50) ? 255 : uint8_t(x % 200);
    TImage plain = img;
    plain.Alpha.clear();
    const TImage a = ResampleImage(img, 100, 67), b = ResampleImage(plain, 100, 67);
    // Reach of a 3x reduction: 9 source pixels, so outputs from 110/3 + 1 on.
    int compared = 0;
    for (int32_t y = 21; y < 67; ++y)
        for (int32_t x = 38; x < 100; ++x, ++compared)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(a.Row(y)[x * 3 + c], b.Row(y)[x * 3 + c]) << x << "," << y;
    EXPECT_GT(compared, 2000);
}
