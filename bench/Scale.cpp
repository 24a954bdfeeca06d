// Speed of the per-copy pixel work: Lanczos-3 reduction of a 24 MP photo to
// the default edge on one thread and on all threads (also of a cut-out with
// alpha), and the sharpening of the result. Run: build/bench_Scale (Release build).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "imaging/Resize.Image.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Scale.h"
#include "imaging/Resize.Sharpen.h"

namespace {

// Photo-like texture: smooth gradients, fine stripes, hard-edged blocks and
// noise, so that neither the scaler nor the edge detector sees a trivial image.
pm::TImage Textured(int32_t w, int32_t h) {
    pm::TImage img(w, h);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = img.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double smooth = 80 + 60 * std::sin(x * 0.003) * std::cos(y * 0.004);
            const double stripes = 25 * std::sin((x + 2 * y) * 0.35);
            const double block = ((x / 97 + y / 61) % 2) ? 50 : -20;
            const int32_t n = int32_t(noise >> 27) - 16;
            for (int c = 0; c < 3; ++c) {
                const double v = smooth + stripes * (c + 1) / 3 + block + n;
                row[size_t(x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return img;
}

// The picture with alpha of the reductions below: a cut-out, opaque inside an
// ellipse, transparent outside, with a soft rim (the colours are weighted by
// alpha on the way).
pm::TImage CutOut(int32_t w, int32_t h) {
    pm::TImage img = Textured(w, h);
    img.Alpha.assign(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double dx = (x - w / 2.0) / (w * 0.4), dy = (y - h / 2.0) / (h * 0.4);
            const double d = (std::sqrt(dx * dx + dy * dy) - 1.0) * 400.0;
            img.AlphaRow(y)[x] = uint8_t(std::clamp(128.0 - d * 128.0, 0.0, 255.0));
        }
    return img;
}

// Arguments: threads (1, or 0 = all), and 1 for the cut-out with its alpha plane.
void BM_ScaleToEdge(benchmark::State& state) {
    static const pm::TImage opaque = Textured(6000, 4000);
    static const pm::TImage cutOut = CutOut(6000, 4000);
    const bool alpha = state.range(1) != 0;
    pm::SetMaxThreads(int32_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        pm::TImage img = alpha ? cutOut : opaque;
        state.ResumeTiming();
        pm::ScaleToEdge(img, 2048);
        benchmark::DoNotOptimize(img.Pixels.data());
    }
    state.counters["threads"] = pm::MaxThreads();
    pm::SetMaxThreads(0);
    state.counters["source_MP"] = 24.0;
    state.SetLabel(std::string(state.range(0) == 1 ? "one thread" : "all threads") + (alpha ? ", alpha" : ""));
}
BENCHMARK(BM_ScaleToEdge)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The two passes of that reduction on their own, one thread: 6000 -> 2048
// across 4000 rows, then 4000 -> 1365 down 2048 columns.
void BM_ScalePass(benchmark::State& state) {
    static const pm::TImage wide = Textured(6000, 4000);
    static const pm::TImage tall = Textured(2048, 4000);
    const bool across = state.range(0) == 0;
    pm::SetMaxThreads(1);
    for (auto _ : state) {
        pm::TImage img = across ? pm::ResampleImage(wide, 2048, 4000) : pm::ResampleImage(tall, 2048, 1365);
        benchmark::DoNotOptimize(img.Pixels.data());
    }
    pm::SetMaxThreads(0);
    state.SetLabel(across ? "across" : "down");
}
BENCHMARK(BM_ScalePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first scaling as the JPEG decoder drives it: rows of the stored 24 MP
// picture in bunches of 16 into TScaleStream, upright and orientation 6.
// A third argument of 1: the cut-out with its alpha plane.
void BM_ScaleStream(benchmark::State& state) {
    static const pm::TImage opaque = Textured(6000, 4000);
    static const pm::TImage cutOut = CutOut(6000, 4000);
    const bool alpha = state.range(2) != 0;
    const pm::TImage& source = alpha ? cutOut : opaque;
    const int32_t orientation = int32_t(state.range(0));
    pm::SetMaxThreads(int32_t(state.range(1)));
    for (auto _ : state) {
        pm::TScaleStream stream(source.Width, source.Height, orientation, alpha, 2048);
        for (int32_t y = 0; y < source.Height; y += 16)
            stream.AddRows(source.Row(y), alpha ? source.AlphaRow(y) : nullptr, std::min(16, source.Height - y));
        pm::TImage img = stream.Finish();
        benchmark::DoNotOptimize(img.Pixels.data());
    }
    pm::SetMaxThreads(0);
    state.SetLabel(std::string("orientation ") + std::to_string(orientation) +
                   (state.range(1) == 1 ? ", one thread" : ", all threads") + (alpha ? ", alpha" : ""));
}
BENCHMARK(BM_ScaleStream)
    ->Args({1, 1, 0})
    ->Args({6, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 1})
    ->Args({6, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_SharpenImage(benchmark::State& state) {
    static const pm::TImage source = Textured(2048, 1365);
    pm::SetMaxThreads(int32_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        pm::TImage img = source;
        state.ResumeTiming();
        pm::SharpenImage(img);
        benchmark::DoNotOptimize(img.Pixels.data());
    }
    state.counters["threads"] = pm::MaxThreads();
    pm::SetMaxThreads(0);
    state.counters["source_MP"] = 2048.0 * 1365.0 / 1e6;
    state.SetLabel(state.range(0) == 1 ? "one thread" : "all threads");
}
BENCHMARK(BM_SharpenImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
