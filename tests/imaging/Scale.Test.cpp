#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "imaging/Resize.Image.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Scale.h"
#include "imaging/codecs/Resize.Orientation.h"
#include "options/Resize.Options.h"
#include "base/Error.h"

using namespace pm;

namespace {

// Single-row (or single-column) grey image: every channel holds the value.
TImage GreyLine(const std::vector<int>& values, bool vertical) {
    const int32_t n = int32_t(values.size());
    TImage img(vertical ? 1 : n, vertical ? n : 1);
    for (int32_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) img.Pixels[size_t(k) * 3 + c] = uint8_t(values[size_t(k)]);
    return img;
}

TImage RandomImage(std::mt19937& rng, int32_t w, int32_t h, bool alpha) {
    TImage img(w, h, alpha);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& v : img.Pixels) v = uint8_t(byte(rng));
    for (auto& v : img.Alpha) v = uint8_t(byte(rng));
    return img;
}

// The resampling formula written out the slow, obvious way: doubles for the
// kernel, an explicit tap list per sample, int64 sums, both passes always run.
double RefSinc(double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }
double RefL(double x) { return std::fabs(x) >= 3.0 ? 0.0 : RefSinc(x) * RefSinc(x / 3.0); }

// The nonzero weights of each sample as (source position, weight), before
// mirroring.
using RefRun = std::vector<std::pair<int32_t, int32_t>>;
std::vector<RefRun> RefRuns(int n, int m) {
    const double s = (m == 1 || n == 1) ? double(m) / n : double(m - 1) / (n - 1);
    std::vector<RefRun> all(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const double c = i / s;
        const double r = s < 1 ? 3 / s : 3;
        for (long j = long(std::floor(c - r)); j <= long(std::ceil(c + r)); ++j) {
            const double w = s < 1 ? RefL((c - j) * s) * s * 256 : RefL(c - j) * 256;
            const int wi = int(std::nearbyint(w));
            if (wi != 0) all[size_t(i)].emplace_back(int32_t(j), wi);
        }
    }
    return all;
}

struct RefTap { int src, w; };
std::vector<std::vector<RefTap>> RefAxis(int n, int m) {
    std::vector<std::vector<RefTap>> all;
    for (const RefRun& run : RefRuns(n, m)) {
        all.emplace_back();
        for (const auto& [j, w] : run) {
            long k = j < 0 ? -j : (j >= n ? 2L * n - 1 - j : j);
            k = std::clamp<long>(k, 0, n - 1);
            all.back().push_back({int(k), w});
        }
    }
    return all;
}

// get(k) reads source sample k of one line, out(i, v) stores destination sample i.
template <typename Get, typename Put>
void RefLine(const std::vector<std::vector<RefTap>>& axis, Get get, Put put) {
    for (size_t i = 0; i < axis.size(); ++i) {
        int64_t sum = 0, wsum = 0;
        for (const RefTap& t : axis[i]) {
            sum += int64_t(t.w) * get(t.src);
            wsum += t.w;
        }
        put(int(i), int(std::clamp<int64_t>(sum / (wsum == 0 ? 256 : wsum), 0, 255)));
    }
}

std::vector<uint8_t> RefPlane(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, int ch) {
    const auto across = RefAxis(sw, dw), down = RefAxis(sh, dh);
    std::vector<uint8_t> mid(size_t(dw) * sh * ch), out(size_t(dw) * dh * ch);
    for (int y = 0; y < sh; ++y)
        for (int c = 0; c < ch; ++c)
            RefLine(across, [&](int k) { return src[(size_t(y) * sw + k) * ch + c]; },
                    [&](int i, int v) { mid[(size_t(y) * dw + i) * ch + c] = uint8_t(v); });
    for (int x = 0; x < dw; ++x)
        for (int c = 0; c < ch; ++c)
            RefLine(down, [&](int k) { return mid[(size_t(k) * dw + x) * ch + c]; },
                    [&](int i, int v) { out[(size_t(i) * dw + x) * ch + c] = uint8_t(v); });
    return out;
}

// The colours of an image with alpha, the obvious way: weighted by alpha
// (rounded to the nearest byte), resampled, divided by the resampled alpha
// (rounded, at most 255), left as they are where that alpha is 0 or 255.
std::vector<uint8_t> RefAlphaColours(const TImage& img, int dw, int dh) {
    std::vector<uint8_t> weighted(img.Pixels.size());
    for (size_t k = 0; k < weighted.size(); ++k)
        weighted[k] = uint8_t(std::lround(img.Pixels[k] * img.Alpha[k / 3] / 255.0));
    std::vector<uint8_t> out = RefPlane(weighted, img.Width, img.Height, dw, dh, 3);
    const std::vector<uint8_t> alpha = RefPlane(img.Alpha, img.Width, img.Height, dw, dh, 1);
    for (size_t k = 0; k < out.size(); ++k) {
        const int a = alpha[k / 3];
        if (a != 0 && a != 255) out[k] = uint8_t(std::min(255, (out[k] * 255 + a / 2) / a));
    }
    return out;
}

class Scale : public ::testing::Test {
protected:
    void TearDown() override { SetMaxThreads(0); }
};

} // namespace

// 3 -> 1: s = 1/3, c = 0, reach 9, weight(j) = Round(L(j/3) * 256/3):
//   j = 0: 85; +-1: 69; +-2: 32; +-3, +-6, +-9: 0 (dropped); +-4: -12; +-5: -8; +-7: 3; +-8: 1.
// Mirroring for n = 3 (j<0 -> -j, j>=3 -> 5-j, then clamp to 0..2):
//   source 0 gets 85 - 8 (j=5) + 3 (j=7) + 1 (j=8)                = 81
//   source 1 gets 69 + 69 (j=-1, 1) - 12 (j=4)                      = 126
//   source 2 gets 32 + 32 (j=-2, 2) - 12 + 3 - 8 + 1 (j=-4,-7,-5,-8) = 48
// so out = (81 v0 + 126 v1 + 48 v2) div 255 (the weights sum to 255).
// 5 -> 2: s = 1/4, centres 0 and 4, reach 12, weight(d) = Round(L(d/4) * 64):
//   d = 0: 64; 1: 57; 2: 39; 3: 17; 5: -9; 6: -9; 7: -4; 9: 2; 10: 2; 4, 8, 11, 12: 0.
//   out0 = (68 v0 + 114 v1 + 74 v2 + 25 v3 - 27 v4) div 254
//   out1 = (-18 v0 + 8 v1 + 47 v2 + 92 v3 + 125 v4) div 254
TEST_F(Scale, HandWorkedLinesAlongBothAxes) {
    struct Case { std::vector<int> in; std::vector<int> out; };
    const Case cases[] = {
        {{0, 100, 200}, {87}},           // 22200 / 255 = 87.06
        {{10, 200, 30}, {107}},          // 27450 / 255 = 107.6
        {{255, 0, 0}, {81}},             // the mirrored neighbours take part
        {{0, 0, 255}, {48}},
        {{10, 20, 30, 40, 50}, {19, 44}},      // 4830 / 254, 11320 / 254
        {{255, 0, 0, 0, 0}, {68, 0}},          // 17340 / 254 = 68.3; -4590 / 254 clamps to 0
        {{0, 0, 0, 0, 255}, {0, 125}},         // 31875 / 254 = 125.5 truncates
        {{255, 255, 255, 255, 0}, {255, 129}}, // 71655 / 254 = 282 clamps; 32895 / 254 = 129.5
    };
    for (const Case& c : cases) {
        for (bool vertical : {false, true}) {
            const TImage src = GreyLine(c.in, vertical);
            const int32_t m = int32_t(c.out.size());
            const TImage dst = ResampleImage(src, vertical ? 1 : m, vertical ? m : 1);
            ASSERT_EQ(dst.Pixels.size(), size_t(m) * 3);
            for (int32_t i = 0; i < m; ++i)
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(dst.Pixels[size_t(i) * 3 + ch], c.out[size_t(i)])
                        << c.in.size() << " -> " << m << " sample " << i << (vertical ? " vertical" : "");
        }
    }
}

TEST_F(Scale, TargetSizeOrLargerLeavesImageUntouched) {
    struct Case { int32_t w, h, edge; };
    const Case cases[] = {{4000, 3000, 4000}, {4000, 3000, 5000}, {1, 1, 64}, {10, 5, 64}, {64, 20, 64}};
    for (const Case& c : cases) {
        TImage img(c.w, c.h, true);
        for (size_t k = 0; k < img.Pixels.size(); ++k) img.Pixels[k] = uint8_t(k * 7 + k / 4096);
        for (size_t k = 0; k < img.Alpha.size(); ++k) img.Alpha[k] = uint8_t(k * 3);
        img.Camera.Make = "Maker";
        const std::vector<uint8_t> pixels = img.Pixels, alpha = img.Alpha;
        const uint8_t* buffer = img.Pixels.data();
        ScaleToEdge(img, c.edge);
        EXPECT_EQ(img.Width, c.w);
        EXPECT_EQ(img.Height, c.h);
        EXPECT_EQ(img.Pixels.data(), buffer) << "pixel buffer was replaced";
        EXPECT_TRUE(img.Pixels == pixels && img.Alpha == alpha);
        EXPECT_EQ(img.Camera.Make, "Maker");
    }
}

TEST_F(Scale, ScaleToEdgeUsesFitSizeAndKeepsCameraFields) {
    std::mt19937 rng(3);
    TImage img = RandomImage(rng, 300, 200, false);
    img.Camera.Model = "Model X";
    ScaleToEdge(img, 64);
    EXPECT_EQ(img.Width, 64);
    EXPECT_EQ(img.Height, 43);
    EXPECT_EQ(img.Pixels.size(), size_t(64) * 43 * 3);
    EXPECT_FALSE(img.HasAlpha());
    EXPECT_EQ(img.Camera.Model, "Model X");
}

TEST_F(Scale, UniformStaysUniform) {
    struct Case { int32_t w, h, dw, dh; };
    // The last case reduces by more than 512: with 8 fractional bits every
    // weight would round to 0 and the copy would come out black.
    const Case cases[] = {{7, 5, 3, 2},    {640, 480, 100, 75}, {33, 1, 5, 1}, {1, 40, 1, 7},
                          {9, 9, 20, 20},  {2, 2, 1, 1},        {6000, 2, 8, 1}};
    for (const Case& c : cases) {
        TImage img(c.w, c.h, true);
        for (size_t k = 0; k < img.Pixels.size(); k += 3) {
            img.Pixels[k] = 12;
            img.Pixels[k + 1] = 140;
            img.Pixels[k + 2] = 250;
        }
        // Opaque, the colour stays exactly; at alpha 99 the colours pass
        // weighted by alpha in bytes, so they come back within 255 / 99 / 2.
        for (const uint8_t alpha : {uint8_t(255), uint8_t(99)}) {
            std::fill(img.Alpha.begin(), img.Alpha.end(), alpha);
            const TImage out = ResampleImage(img, c.dw, c.dh);
            ASSERT_EQ(out.Width, c.dw);
            ASSERT_EQ(out.Height, c.dh);
            const int slack = alpha == 255 ? 0 : 1;
            for (size_t k = 0; k < out.Pixels.size(); k += 3) {
                ASSERT_EQ(out.Pixels[k], out.Pixels[0]);
                ASSERT_EQ(out.Pixels[k + 1], out.Pixels[1]);
                ASSERT_EQ(out.Pixels[k + 2], out.Pixels[2]);
            }
            ASSERT_NEAR(out.Pixels[0], 12, slack) << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh;
            ASSERT_NEAR(out.Pixels[1], 140, slack);
            ASSERT_NEAR(out.Pixels[2], 250, slack);
            for (uint8_t a : out.Alpha) ASSERT_EQ(a, alpha);
        }
    }
}

TEST_F(Scale, ExtremeReductionKeepsContent) {
    // A ramp 0..255 along 6000 pixels reduced to 4: the ends stay dark and
    // bright, instead of every sample collapsing to 0.
    TImage img(6000, 1);
    for (int32_t x = 0; x < 6000; ++x)
        for (int c = 0; c < 3; ++c) img.Pixels[size_t(x) * 3 + c] = uint8_t(x * 256 / 6000);
    const TImage out = ResampleImage(img, 4, 1);
    EXPECT_LT(out.Pixels[0], 64);
    EXPECT_GT(out.Pixels[9], 192);
    EXPECT_LT(out.Pixels[3], out.Pixels[6]);
}

TEST_F(Scale, HardAlphaEdgeKeepsOpaqueSamplesExact) {
    // Left half transparent, right half opaque, colours noisy.
    std::mt19937 rng(11);
    TImage img = RandomImage(rng, 40, 6, true);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 40; ++x) img.AlphaRow(y)[x] = x < 20 ? 0 : 255;
    const TImage out = ResampleImage(img, 13, 2);

    bool intermediate = false;
    for (uint8_t a : out.Alpha) intermediate |= (a > 0 && a < 255);
    EXPECT_TRUE(intermediate) << "the edge should get intermediate alpha";

    // Samples whose taps all lie in the opaque half are exactly those of the
    // same image without alpha; the others differ (the hidden colours no
    // longer take part). Alpha is exactly a grey image holding the alpha plane.
    TImage colours = img;
    colours.Alpha.clear();
    const TImage plain = ResampleImage(colours, 13, 2);
    const auto taps = AxisWeightsForTests(40, 13);
    int exact = 0, changed = 0;
    for (int32_t x = 0; x < 13; ++x) {
        bool opaque = true;
        for (const auto& [j, w] : taps[size_t(x)]) opaque &= std::clamp(j < 0 ? -j : j >= 40 ? 79 - j : j, 0, 39) >= 20;
        for (int32_t y = 0; y < 2; ++y)
            for (int c = 0; c < 3; ++c) {
                const size_t k = (size_t(y) * 13 + size_t(x)) * 3 + size_t(c);
                if (opaque) {
                    ASSERT_EQ(out.Pixels[k], plain.Pixels[k]) << x;
                    ++exact;
                } else {
                    changed += out.Pixels[k] != plain.Pixels[k];
                }
            }
    }
    EXPECT_GT(exact, 0);
    EXPECT_GT(changed, 0);
    TImage grey(40, 6);
    for (size_t k = 0; k < img.Alpha.size(); ++k) grey.Pixels[k * 3] = img.Alpha[k];
    const TImage greyOut = ResampleImage(grey, 13, 2);
    for (size_t k = 0; k < out.Alpha.size(); ++k) ASSERT_EQ(out.Alpha[k], greyOut.Pixels[k * 3]) << k;
}

TEST_F(Scale, ResultDoesNotDependOnThreadCount) {
    std::mt19937 rng(5);
    const TImage img = RandomImage(rng, 1203, 797, true);
    SetMaxThreads(1);
    const TImage one = ResampleImage(img, 401, 266);
    for (int32_t n : {2, 7, 32}) {
        SetMaxThreads(n);
        const TImage many = ResampleImage(img, 401, 266);
        EXPECT_EQ(one.Pixels, many.Pixels) << n << " threads";
        EXPECT_EQ(one.Alpha, many.Alpha) << n << " threads";
    }
}

// The weights are computed by a faster route than the formula; every one
// must still be the formula's, for the sizes of real photos and a sweep of
// reductions (each tap of these lands near a rounding boundary somewhere).
TEST_F(Scale, WeightsAreTheFormulasForPhotoSizes) {
    const std::pair<int32_t, int32_t> kPairs[] = {{6000, 2048}, {4000, 1365}, {4032, 2048}, {3024, 1536},
                                                  {8192, 1920}, {24000, 2048}, {5, 2}, {3, 1}};
    for (const auto& [n, m] : kPairs) ASSERT_EQ(AxisWeightsForTests(n, m), RefRuns(n, m)) << n << " -> " << m;
    // Down to 1/128, where eight fractional bits still give every sample a
    // weight (beyond, the weights take more bits than the formula above).
    for (const int32_t n : {97, 1000, 4001, 6000})
        for (int32_t m = std::max(1, n / 128 + 1); m < n; m += 1 + m / 16)
            ASSERT_EQ(AxisWeightsForTests(n, m), RefRuns(n, m)) << n << " -> " << m;
    // Enlarging (a step of one source sample).
    for (const int32_t n : {2, 7, 300})
        for (const int32_t m : {n + 1, 2 * n + 1, 5 * n}) ASSERT_EQ(AxisWeightsForTests(n, m), RefRuns(n, m));
}

TEST_F(Scale, MatchesStraightforwardFormulaOnTinyImages) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> size(1, 9), target(1, 12), medium(10, 70);
    for (int round = 0; round < 440; ++round) {
        // Mostly tiny sizes, where borders fold back onto each other; a few
        // medium ones with longer tap runs.
        const bool tiny = round < 400;
        const int32_t w = tiny ? size(rng) : medium(rng), h = tiny ? size(rng) : medium(rng);
        const TImage img = RandomImage(rng, w, h, round % 2 == 0);
        const int32_t dw = tiny ? target(rng) : medium(rng), dh = tiny ? target(rng) : medium(rng);
        const TImage out = ResampleImage(img, dw, dh);
        const auto refColours = [&](int32_t tw, int32_t th) {
            if (tw == w && th == h) return img.Pixels; // copied as it is
            return img.HasAlpha() ? RefAlphaColours(img, tw, th) : RefPlane(img.Pixels, w, h, tw, th, 3);
        };
        ASSERT_EQ(out.Pixels, refColours(dw, dh)) << w << "x" << h << " -> " << dw << "x" << dh;
        if (img.HasAlpha()) {
            ASSERT_EQ(out.Alpha, RefPlane(img.Alpha, w, h, dw, dh, 1));
        }

        TImage scaled = img;
        const int32_t edge = tiny ? size(rng) : medium(rng);
        ScaleToEdge(scaled, edge);
        ASSERT_TRUE(scaled.Width <= w && scaled.Height <= h);
        ASSERT_LE(std::max(scaled.Width, scaled.Height), edge);
        ASSERT_EQ(scaled.Pixels, refColours(scaled.Width, scaled.Height))
            << w << "x" << h << " edge " << edge;
    }
}

TEST_F(Scale, RejectsSizesOutsideTheBudget) {
    const TImage img(4, 4);
    EXPECT_THROW(ResampleImage(img, 0, 4), Error);
    EXPECT_THROW(ResampleImage(img, 4, kMaxImageSide + 1), Error);
    EXPECT_THROW(ResampleImage(TImage(), 4, 4), Error);
}

// Streaming into the first scaling gives exactly the turned, then scaled
// picture: every orientation, both passes or only one, alpha, rows arriving in
// uneven bunches, sizes from tiny (borders fold back) to a few hundred pixels,
// scaled on the decoder's thread or on one beside it.
TEST_F(Scale, StreamMatchesTurnThenScale) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> tiny(1, 12), medium(13, 300), bunch(1, 11);
    struct Case { int32_t w, h, edge; };
    std::vector<Case> cases = {{600, 400, 256}, {400, 600, 64}, {300, 7, 64}, {7, 300, 64}, {257, 100, 100}};
    for (int k = 0; k < 60; ++k) {
        const bool small = k < 30;
        const int32_t w = small ? tiny(rng) : medium(rng), h = small ? tiny(rng) : medium(rng);
        cases.push_back({w, h, std::max(1, (small ? tiny(rng) : medium(rng)) / 2)});
    }
    int streamed = 0;
    for (const Case& c : cases) {
        for (int32_t orientation = 1; orientation <= 8; ++orientation) {
            const bool alpha = (c.w + c.h + orientation) % 2 == 0;
            const TImage stored = RandomImage(rng, c.w, c.h, alpha);
            TImage expected = stored;
            ApplyOrientation(expected, orientation);
            ScaleToEdge(expected, c.edge);
            if (!TScaleStream::Worthwhile(c.w, c.h, orientation, c.edge)) {
                ASSERT_EQ(expected.Width, orientation >= 5 ? c.h : c.w) << "only an unchanged size is left out";
                continue;
            }
            ++streamed;
            // On the caller's thread, or on a thread of its own beside the decoder.
            SetMaxThreads(orientation % 2 == 0 ? 1 : 4);
            // Rows written into the stream's room, or handed in from where they lie.
            const bool room = (c.w + orientation) % 3 != 0;
            TScaleStream stream(c.w, c.h, orientation, alpha, c.edge);
            for (int32_t y = 0; y < c.h;) {
                const int32_t n = std::min(c.h - y, bunch(rng));
                if (room) {
                    const TScaleStream::TRoom r = stream.Room(n);
                    ASSERT_EQ(r.Alpha != nullptr, alpha);
                    std::memcpy(r.Bgr, stored.Row(y), size_t(c.w) * 3 * size_t(n));
                    if (alpha) std::memcpy(r.Alpha, stored.AlphaRow(y), size_t(c.w) * size_t(n));
                    stream.Done(n);
                } else {
                    stream.AddRows(stored.Row(y), alpha ? stored.AlphaRow(y) : nullptr, n);
                }
                y += n;
            }
            const TImage got = stream.Finish();
            ASSERT_EQ(got.Width, expected.Width);
            ASSERT_EQ(got.Height, expected.Height);
            ASSERT_EQ(got.Pixels, expected.Pixels)
                << c.w << "x" << c.h << " orientation " << orientation << " edge " << c.edge;
            ASSERT_EQ(got.Alpha, expected.Alpha) << c.w << "x" << c.h << " orientation " << orientation;
        }
    }
    EXPECT_GT(streamed, 400);

    TScaleStream partial(40, 30, 1, false, 20);
    const TImage rows(40, 10);
    partial.AddRows(rows.Row(0), nullptr, 10);
    EXPECT_THROW(partial.Finish(), Error) << "a stream that ended early has no picture";
}
