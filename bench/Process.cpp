// One copy through the pipeline and its stages on their own: a 24-megapixel
// photo-like JPEG to edge 2048 at quality 90, and a 4000 x 3000 RGBA PNG.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/Resize.Scale.h"
#include "imaging/codecs/Resize.Decoder.h"

using namespace pm;

namespace {

// Gradients, mid-frequency structure and sensor-like noise, so that codecs
// work as hard as on a photo; alpha (when asked) fades across the image.
TImage Photo(int32_t w, int32_t h, bool alpha) {
    TImage img(w, h, alpha);
    uint32_t seed = 11;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = img.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 27) - 16;
            const double wave = std::sin(x * 0.013) * std::cos(y * 0.011) + 0.5 * std::sin((x + y) * 0.07);
            p[3 * x + 0] = uint8_t(std::clamp(int(90 + 60 * wave + 50.0 * x / w) + noise, 0, 255));
            p[3 * x + 1] = uint8_t(std::clamp(int(120 + 50 * wave + 40.0 * y / h) + noise, 0, 255));
            p[3 * x + 2] = uint8_t(std::clamp(int(150 - 40 * wave) + noise, 0, 255));
        }
        if (alpha) {
            uint8_t* a = img.AlphaRow(y);
            for (int32_t x = 0; x < w; ++x) a[x] = uint8_t(255 - 200 * x / w);
        }
    }
    return img;
}

struct TFixture {
    std::vector<uint8_t> File;
    TImage Decoded;
    TImage Scaled;
};

const TFixture& Jpeg() {
    static const TFixture f = [] {
        TFixture t;
        EncodeJpeg(Photo(6000, 4000, false), 90, t.File);
        DecodeImage(t.File, t.Decoded);
        t.Scaled = t.Decoded;
        ScaleToEdge(t.Scaled, 2048);
        return t;
    }();
    return f;
}

const TFixture& Png() {
    static const TFixture f = [] {
        TFixture t;
        EncodePng(Photo(4000, 3000, true), t.File);
        DecodeImage(t.File, t.Decoded);
        t.Scaled = t.Decoded;
        ScaleToEdge(t.Scaled, 2048);
        return t;
    }();
    return f;
}

TResizeProfile Profile() {
    TResizeProfile p;
    p.Name = "Bench";
    p.Edge = 2048;
    p.Quality = 90;
    return p;
}

void Decode(benchmark::State& state, const TFixture& f) {
    for (auto _ : state) {
        TImage img;
        DecodeImage(f.File, img);
        benchmark::DoNotOptimize(img.Pixels.data());
    }
}

void Resample(benchmark::State& state, const TFixture& f) {
    for (auto _ : state) {
        state.PauseTiming();
        TImage img = f.Decoded;
        state.ResumeTiming();
        ScaleToEdge(img, 2048);
        benchmark::DoNotOptimize(img.Pixels.data());
    }
}

void Process(benchmark::State& state, const TFixture& f) {
    const TSourceImage source{{}, f.File};
    std::vector<uint8_t> out;
    for (auto _ : state) {
        TEncodedImage encoded;
        ProcessImage(source, Profile(), out, encoded, {});
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Jpeg24MP_Decode(benchmark::State& s) { Decode(s, Jpeg()); }
void BM_Jpeg24MP_Resample(benchmark::State& s) { Resample(s, Jpeg()); }
void BM_Jpeg24MP_EncodeQ90(benchmark::State& s) {
    std::vector<uint8_t> out;
    for (auto _ : s) EncodeJpeg(Jpeg().Scaled, 90, out);
}
void BM_Jpeg24MP_ProcessImage(benchmark::State& s) { Process(s, Jpeg()); }
void BM_PngRgba12MP_Decode(benchmark::State& s) { Decode(s, Png()); }
void BM_PngRgba12MP_Resample(benchmark::State& s) { Resample(s, Png()); }
void BM_PngRgba12MP_EncodePng(benchmark::State& s) {
    std::vector<uint8_t> out;
    for (auto _ : s) EncodePng(Png().Scaled, out);
}
void BM_PngRgba12MP_ProcessImage(benchmark::State& s) { Process(s, Png()); }

} // namespace

BENCHMARK(BM_Jpeg24MP_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg24MP_Resample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg24MP_EncodeQ90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg24MP_ProcessImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngRgba12MP_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngRgba12MP_Resample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngRgba12MP_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngRgba12MP_ProcessImage)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
