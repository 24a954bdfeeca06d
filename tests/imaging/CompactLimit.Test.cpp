// The size limit in compact mode: the quality search down to the floor at
// full size, then the search for the largest edge that fits at the floor.
#include "DecodeFixtures.h"
#include "base/Error.h"
#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/codecs/Resize.Decoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pm::test {
namespace {

// Sizes of a fake encoder: q * 100 bytes, as in the standard mode's tests.
struct TFake {
    std::vector<int32_t> Calls;
    TEncoder Fn() {
        return [this](const TImage&, bool, int32_t q, std::vector<uint8_t>& out) {
            Calls.push_back(q);
            out.assign(size_t(q) * 100, uint8_t(q));
            return true;
        };
    }
};

// Bytes of a copy at an edge, about proportional to the pixel count.
int64_t ModelSize(int32_t edge) { return int64_t(edge) * edge / 8 + 3000; }

// Runs the edge search against the model; returns the edges tried.
std::vector<int32_t> RunSearch(int32_t full, int64_t limit) {
    TEdgeSearch search(full);
    std::vector<int32_t> tried;
    int32_t edge = search.Next(full, false, ModelSize(full), limit);
    while (edge != 0) {
        tried.push_back(edge);
        EXPECT_LT(tried.size(), 30u);
        if (tried.size() >= 30) break;
        edge = search.Next(edge, ModelSize(edge) <= limit, ModelSize(edge), limit);
    }
    return tried;
}

Bytes PhotoJpeg(int w, int h) {
    uint32_t seed = 5;
    return MakeJpeg(w, h, Samples(w, h, 3, [&](int x, int y, uint8_t* px) {
                        seed = seed * 1664525u + 1013904223u;
                        const int noise = int(seed >> 27) - 16;
                        px[0] = uint8_t(
                            std::clamp(128 + int(90 * std::sin(x * 0.05) * std::cos(y * 0.03)) + noise, 0, 255));
                        px[1] = uint8_t(std::clamp(60 + 120 * y / h + noise, 0, 255));
                        px[2] = uint8_t(std::clamp(200 - 100 * x / w + noise, 0, 255));
                    }));
}

} // namespace

TEST(CompactLimit, QualitySearchGoesDownToTheFloor) {
    struct Case {
        int32_t quality;
        int64_t limit;
        std::vector<int32_t> calls;
        int32_t chosen;
    };
    const Case cases[] = {
        {90, 9000, {90}, 90},
        {90, 6500, {90, 57, 73, 65, 69, 67, 66}, 65},
        {90, 2500, {90, 57, 40, 32, 28, 26, 25}, 25},
        {90, 2499, {90, 57, 40, 32, 28, 26, 25}, -1},
        {kCompactFloorQuality, 2499, {kCompactFloorQuality}, -1},
        {45, 4150, {45, 34, 39, 42, 40, 41}, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const TImage img(2, 2);
        std::vector<uint8_t> attempt, output;
        TFake fake;
        TEncodeJob job(img, attempt, output);
        job.Settings.Compact = true;
        job.Limit = c.limit;
        job.Encoder = fake.Fn();
        EXPECT_EQ(job.EncodeWithinLimit(c.quality), c.chosen != -1);
        EXPECT_EQ(fake.Calls, c.calls);
        EXPECT_EQ(job.ChosenQuality, c.chosen);
    }
}

TEST(CompactLimit, EdgeSearchFindsNearlyTheLargestFittingEdge) {
    for (const int64_t limit : {int64_t(60000), int64_t(200000), int64_t(480000), int64_t(5000)}) {
        SCOPED_TRACE(limit);
        const int32_t full = 2048;
        const std::vector<int32_t> tried = RunSearch(full, limit);
        ASSERT_FALSE(tried.empty());
        int32_t best = 0;
        for (int32_t e : tried)
            if (ModelSize(e) <= limit) best = std::max(best, e);
        ASSERT_GT(best, 0);
        int32_t largest = full; // the true answer under the model
        while (ModelSize(largest) > limit) --largest;
        EXPECT_LE(best, largest);
        EXPECT_GE(best, largest - std::max(2, largest / 50) - 1);
        EXPECT_LE(tried.size(), 8u);
        for (int32_t e : tried) EXPECT_GE(e, 64);
    }
}

TEST(CompactLimit, EdgeSearchGivesUpOnlyAfterTryingEdge64) {
    TEdgeSearch search(300);
    int32_t edge = search.Next(300, false, 1'000'000, 1000);
    std::vector<int32_t> tried;
    try {
        while (edge != 0) {
            tried.push_back(edge);
            ASSERT_LT(tried.size(), 100u);
            edge = search.Next(edge, false, 1'000'000, 1000);
        }
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Das Größenlimit ist nicht erreichbar.");
    }
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.back(), 64);
    for (size_t i = 1; i < tried.size(); ++i) EXPECT_LT(tried[i], tried[i - 1]);
}

TEST(CompactLimit, ProcessImageKeepsFullSizeThenShrinksAtTheFloor) {
    const Bytes jpeg = PhotoJpeg(1200, 800);
    TResizeProfile profile;
    profile.Name = "Test";
    profile.Edge = 2048;
    profile.Quality = 90;
    profile.Compact = true;
    const auto process = [&](int32_t limitKB) {
        profile.LimitKB = limitKB;
        Bytes out;
        TEncodedImage e;
        ProcessImage(TSourceImage{{}, jpeg}, profile, out, e, {});
        EXPECT_LE(out.size(), size_t(limitKB) * 1024);
        TImage back;
        DecodeImage(out, back);
        EXPECT_EQ(back.Width, e.W);
        return e;
    };
    profile.LimitKB = 0;
    Bytes unlimited;
    TEncodedImage free;
    ProcessImage(TSourceImage{{}, jpeg}, profile, unlimited, free, {});
    ASSERT_EQ(free.W, 1200);
    const int32_t kb = int32_t(unlimited.size() / 1024);

    // A limit a little below the profile quality's size: full size, lower quality.
    const TEncodedImage a = process(kb * 4 / 5);
    EXPECT_EQ(a.W, 1200);
    EXPECT_GE(a.Quality, kCompactFloorQuality);
    EXPECT_LT(a.Quality, 90);

    // Far below: a smaller picture at the floor quality, never back at 90.
    const TEncodedImage b = process(kb / 15);
    EXPECT_LT(b.W, 1200);
    EXPECT_GT(b.W, 100);
    EXPECT_EQ(b.Quality, kCompactFloorQuality);
    EXPECT_NEAR(double(b.W) / b.H, 1.5, 0.01);
}

} // namespace pm::test
