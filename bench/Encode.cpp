// JPEG encoding at the pipeline's settings, and the whole file-size search of
// one source (quality bisection, then smaller edges) as the pipeline runs it.
#include "Synthetic.h"

#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Scale.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace pm;

namespace {

constexpr TPhotoPattern kPattern{7, 0.021, 0.017, 0.11};

const TImage& Source() {
    static const TImage img = SyntheticPhoto(2048, 1365, kPattern);
    return img;
}

void BM_JpegQuality90(benchmark::State& state) {
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!EncodeJpeg(Source(), 90, out)) state.SkipWithError("encoder failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_JpegQuality90)->Unit(benchmark::kMillisecond);

// The compact encoder on the same picture; compare with BM_JpegQuality90 on
// one core (taskset -c 0), since the compact one uses the thread pool.
void BM_JpegCompactQuality90(benchmark::State& state) {
    std::vector<uint8_t> out;
    TEncodeSettings settings;
    settings.Compact = true;
    for (auto _ : state) {
        if (!EncodeJpeg(Source(), 90, out, nullptr, settings)) state.SkipWithError("encoder failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_JpegCompactQuality90)->Unit(benchmark::kMillisecond);

// The trial loop of the pipeline with a limit of range(0) KB: 500 KB needs
// only the quality search here, 200 KB also smaller edges.
void BM_LimitSearch(benchmark::State& state) {
    const int64_t limit = state.range(0) * 1024;
    std::vector<uint8_t> attempt, output;
    int trials = 0, attempts = 0, quality = 0, edge = 0;
    for (auto _ : state) {
        edge = std::max(Source().Width, Source().Height);
        trials = attempts = 0;
        for (;;) {
            TImage working = Source();
            ScaleToEdge(working, edge);
            TEncodeJob job(working, attempt, output);
            job.Limit = limit;
            job.Encoder = [&](const TImage& img, bool, int32_t q, std::vector<uint8_t>& out) {
                ++attempts;
                return EncodeJpeg(img, q, out);
            };
            ++trials;
            if (job.EncodeWithinLimit(90)) {
                quality = job.ChosenQuality;
                break;
            }
            edge = NextEdge(edge, int64_t(attempt.size()), limit);
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["trials"] = trials;
    state.counters["attempts"] = attempts;
    state.counters["edge"] = edge;
    state.counters["quality"] = quality;
    state.counters["bytes"] = double(output.size());
}
BENCHMARK(BM_LimitSearch)->Arg(500)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
