// The imaging pool when threads cannot be started: its own executable, since
// the pool is made once per process, on first use.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

#include "DecodeFixtures.h"
#include "imaging/Resize.Image.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "platform/WorkerThread.h"

using namespace pm;

TEST(ParallelWithoutThreads, RunsEveryRangeOnTheCaller) {
    platform::FailThreadStarts(-1);
    SetMaxThreads(8);
    std::vector<int> hits(10000, 0);
    std::atomic<int64_t> sum{0};
    ParallelFor(int64_t(hits.size()), [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            ++hits[size_t(i)];
            sum += i;
        }
    });
    platform::FailThreadStarts(0);
    SetMaxThreads(0);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), int64_t(hits.size()));
    EXPECT_EQ(sum.load(), int64_t(hits.size()) * int64_t(hits.size() - 1) / 2);
    // Errors still reach the caller.
    EXPECT_THROW(ParallelFor(100, [](int64_t, int64_t) { throw std::runtime_error("x"); }), std::runtime_error);
}

// A streamed decode whose scaling thread cannot start scales on the
// decoder's own thread, with the same result.
TEST(ParallelWithoutThreads, StreamedScalingRunsOnTheDecoder) {
    const test::Bytes jpeg = test::MakeJpeg(640, 480, test::Samples(640, 480, 3, [](int x, int y, uint8_t* p) {
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
    }));
    SetMaxThreads(8);
    TImage threaded, alone;
    DecodeImage(jpeg, threaded, 200);
    platform::FailThreadStarts(-1);
    DecodeImage(jpeg, alone, 200);
    platform::FailThreadStarts(0);
    SetMaxThreads(0);
    ASSERT_EQ(alone.Width, 200);
    EXPECT_EQ(alone.Height, threaded.Height);
    EXPECT_EQ(alone.Pixels, threaded.Pixels);
}
