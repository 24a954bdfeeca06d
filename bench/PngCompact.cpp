// Bytes and time of a PNG copy with alpha, standard against compact: a photo
// reduced to 2048 pixels and cut out (opaque inside an ellipse with a soft
// rim, transparent outside with the photo's colours still under it, as a
// cut-out from an editor keeps them). The photo is the file named by
// PM_BENCH_PHOTO (any decodable image), else a synthetic one.
//
//   PM_BENCH_PHOTO=../shared/testimages/jpeg/HMD_Nokia_8.3_5G.jpg build/bench_PngCompact
#include "Synthetic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Scale.h"

using namespace pm;

namespace {

const TImage& CutOut() {
    static const TImage img = [] {
        TImage photo;
        if (const char* path = std::getenv("PM_BENCH_PHOTO")) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            DecodeImageBytes(photo, bytes.data(), bytes.size(), 2048);
        }
        if (photo.Empty()) photo = SyntheticPhoto(2048, 1365, TPhotoPattern{3, 0.013, 0.019, 0.07});
        ScaleToEdge(photo, 2048);
        const int32_t w = photo.Width, h = photo.Height;
        photo.Alpha.assign(size_t(w) * size_t(h), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double dx = (x - w / 2.0) / (w * 0.42), dy = (y - h / 2.0) / (h * 0.42);
                const double d = (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(w, h) * 0.42;
                photo.AlphaRow(y)[x] = uint8_t(std::clamp(128.0 - d * 64.0, 0.0, 255.0));
            }
        return photo;
    }();
    return img;
}

// Arguments: compact (0/1), threads (0 = all).
void BM_PngCutOut(benchmark::State& state) {
    TEncodeSettings settings;
    settings.Compact = state.range(0) != 0;
    SetMaxThreads(int32_t(state.range(1)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!EncodePng(CutOut(), out, nullptr, settings)) state.SkipWithError("encoder failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetMaxThreads(0);
    state.counters["bytes"] = double(out.size());
    state.SetLabel(std::string(settings.Compact ? "compact" : "standard") +
                   (state.range(1) == 1 ? ", one thread" : ", all threads"));
}
BENCHMARK(BM_PngCutOut)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
BENCHMARK_MAIN();
