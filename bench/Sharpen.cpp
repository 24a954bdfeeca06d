// Speed of the sharpening of a 2048 x 1365 copy, the current code next to the
// plain implementation it replaced (the tests' reference), so that both are
// timed in the same run on the same, possibly busy, machine. Run under
// `taskset -c 0` for the one-core figure: build/bench_Sharpen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../tests/imaging/SharpenReference.h"
#include "Synthetic.h"
#include "imaging/Resize.EdgeDetect.h"
#include "imaging/Resize.Image.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Sharpen.h"

namespace {

const pm::TImage& Photo() {
    static const pm::TImage photo = SyntheticPhoto(2048, 1365, {4242u, 0.021, 0.017, 0.045});
    return photo;
}

std::vector<uint8_t> Grey(const pm::TImage& img) {
    std::vector<uint8_t> grey(size_t(img.Width) * size_t(img.Height));
    for (size_t k = 0; k < grey.size(); ++k) {
        const uint8_t* p = img.Pixels.data() + k * 3;
        grey[k] = uint8_t((21 * p[2] + 71 * p[1] + 8 * p[0]) / 100);
    }
    return grey;
}

// range(0): 0 = current code, 1 = reference.
void BM_Sharpen(benchmark::State& state) {
    const bool reference = state.range(0) == 1;
    pm::SetMaxThreads(int32_t(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        pm::TImage img = Photo();
        state.ResumeTiming();
        if (reference) pm::reference::SharpenImage(img);
        else pm::SharpenImage(img);
        benchmark::DoNotOptimize(img.Pixels.data());
    }
    state.counters["threads"] = pm::MaxThreads();
    pm::SetMaxThreads(0);
    state.SetLabel(reference ? "reference" : "current");
}
BENCHMARK(BM_Sharpen)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DetectEdges(benchmark::State& state) {
    const bool reference = state.range(0) == 1;
    static const std::vector<uint8_t> grey = Grey(Photo());
    pm::SetMaxThreads(1);
    for (auto _ : state) {
        std::vector<uint8_t> map =
            reference ? pm::reference::DetectEdges(grey, 2048, 1365) : pm::DetectEdges(grey, 2048, 1365);
        benchmark::DoNotOptimize(map.data());
    }
    pm::SetMaxThreads(0);
    state.SetLabel(reference ? "reference" : "current");
}
BENCHMARK(BM_DetectEdges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
