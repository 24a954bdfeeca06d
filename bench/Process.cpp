// One copy through the pipeline and its stages on their own: a 24-megapixel
// photo-like JPEG to edge 2048 at quality 90, and a 4000 x 3000 RGBA PNG.
#include "Synthetic.h"

#include <benchmark/benchmark.h>

#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/Resize.Scale.h"
#include "imaging/codecs/Resize.Decoder.h"

using namespace pm;

namespace {

constexpr TPhotoPattern kPattern{11, 0.013, 0.011, 0.07};

struct TFixture {
    std::vector<uint8_t> File;
    TImage Decoded;
    TImage Scaled;
};

const TFixture& Jpeg() {
    static const TFixture f = [] {
        TFixture t;
        EncodeJpeg(SyntheticPhoto(6000, 4000, kPattern), 90, t.File);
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
        EncodePng(SyntheticPhoto(4000, 3000, kPattern, true), t.File);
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
