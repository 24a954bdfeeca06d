#pragma once
// The scaler's inner loops, one set per instruction set, each in files of its
// own (Resize.Scale.<pass>.Portable.cpp, .Sse2.cpp, .Avx2.cpp), and the one
// place that picks the set for this processor (Kernels()). Every set
// computes the same bytes; they differ in speed only. No -march flag is
// needed: the x86 kernels carry target attributes, and the AVX2 set is
// picked only where the processor has it. (The column pass's AddWeightedRow
// keeps the compiler's clones, picked by the loader: Resize.VectorClones.h.)
#include <cstddef>
#include <cstdint>

#include "imaging/scale/Resize.Scale.Rows.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PM_HAVE_X86_KERNELS 1
#endif

namespace pm::scale {

// The row pass's kernels for one block (TRowBlock). Lay puts the kBlockRows
// rows of block into the pairs' lanes in the order its Sample reads them.
// Sample[multiply] computes every sample of the block (divisor: the
// reciprocals where multiply is set) and writes each sample's kLanes / 2
// quotients (row by row, channel by channel) to quotients + i * kLanes / 2,
// or, returning true, the finished pixels straight into out[r] for every
// r < count.
using TSampleBlock = bool (*)(const TPairAxis& a, const int16_t* lanes, const float* divisor, int32_t count,
                              uint8_t* quotients, uint8_t* const* out);
struct TRowKernel {
    void (*Lay)(const TPairAxis& a, const uint8_t* const* block, int16_t* lanes);
    TSampleBlock Sample[2];
};

// The column pass's kernel for one output line: the weighted sum of whole
// lines, taps taken two at a time (pair k: lines[2k] and lines[2k+1],
// packed 16-bit weights as in TPairAxis), accumulated in registers, the
// quotient clamped to bytes; [multiply]: by the reciprocal divisor.
using TSumLines = void (*)(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, uint8_t* out,
                           size_t count);

// The colours weighted by alpha (Resize.Scale.Alpha) of the leading pixels
// of count; returns how many it did (the rest are weighted one by one).
using TWeightPixels = size_t (*)(const uint8_t* bgr, const uint8_t* alpha, size_t count, uint8_t* out);

struct TKernels {
    TRowKernel Grey;   // one channel a pixel
    TRowKernel Colour; // three
    TSumLines SumLines[2];
    TWeightPixels WeightPixels;
};

// The set for this processor, picked once.
const TKernels& Kernels();

// Lane order of the row kernels: pair k, row r, channel c, parity e at
// k * kLanes + Combo(r, c) * 2 + e. Plainly Combo = r * Channels + c; the
// colour kernel of AVX2 takes the 24 (row, channel) combinations of a pair
// as three registers whose low halves hold rows 0-3 and high halves rows 4-7
// (ColourCombo), so that its packs give each half's twelve bytes in order,
// without crossing halves.
constexpr int ColourCombo(int r, int c) {
    const int t = (r % 4) * 3 + c; // 0..11 within the half
    return (t / 4) * 8 + (r / 4) * 4 + t % 4;
}

template <int Channels, bool Grouped>
inline void LayPair(const TPairAxis& a, const uint8_t* const* block, int16_t* lanes, int32_t k) {
    constexpr int kLanes = TRowBlock<Channels>::kLanes;
    const int32_t* column = a.Column.data();
    int16_t* to = lanes + size_t(k) * kLanes;
    for (int32_t r = 0; r < kBlockRows; ++r) {
        const uint8_t* p0 = block[r] + size_t(column[2 * k]) * Channels;
        const uint8_t* p1 = block[r] + size_t(column[2 * k + 1]) * Channels;
        for (int c = 0; c < Channels; ++c) {
            const int combo = Grouped ? ColourCombo(r, c) : r * Channels + c;
            to[2 * combo] = p0[c];
            to[2 * combo + 1] = p1[c];
        }
    }
}

// Sample(v, w, pairs, divisor, out) for every sample of a block: N 16-bit
// lanes a pair (N / 2 results), `pairs` weight pairs from w, the N / 2
// quotients clamped to bytes into out.
template <int N, void (*Sample)(const int16_t*, const int32_t*, int32_t, float, uint8_t*)>
inline void EachSample(const TPairAxis& a, const int16_t* lanes, const float* divisor, uint8_t* quotients) {
    for (int32_t i = 0; i < a.To; ++i)
        Sample(lanes + size_t(a.Start[size_t(i)]) * N, a.Weights.data() + size_t(i) * size_t(a.Pairs), a.Pairs,
               divisor[size_t(i)], quotients + size_t(i) * (N / 2));
}

// The sets' parts, each defined (and instantiated) in the file its name says.
template <int Channels>
void LayPortable(const TPairAxis& a, const uint8_t* const* block, int16_t* lanes);
template <int Channels, bool Multiply>
bool SamplePortable(const TPairAxis& a, const int16_t* lanes, const float* divisor, int32_t count, uint8_t* quotients,
                    uint8_t* const* out);
template <bool Multiply>
void SumLinesPortable(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, uint8_t* out,
                      size_t count);
// From byte from on: the tails of the vector kernels.
void SumLinesFrom(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, bool multiply,
                  uint8_t* out, size_t from, size_t count);

#ifdef PM_HAVE_X86_KERNELS
template <int Channels, bool Multiply>
bool SampleSse2(const TPairAxis& a, const int16_t* lanes, const float* divisor, int32_t count, uint8_t* quotients,
                uint8_t* const* out);
template <bool Multiply>
void SumLinesSse2(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, uint8_t* out,
                  size_t count);

// The AVX2 set's declarations carry the target of their definitions: to GCC,
// a function template declared without it would be another template.
template <bool Multiply>
__attribute__((target("avx2"))) bool SampleGreyAvx2(const TPairAxis& a, const int16_t* lanes, const float* divisor,
                                                    int32_t count, uint8_t* quotients, uint8_t* const* out);
__attribute__((target("avx2"))) void LayColourAvx2(const TPairAxis& a, const uint8_t* const* block, int16_t* lanes);
template <bool Multiply>
bool SampleColourAvx2(const TPairAxis& a, const int16_t* lanes, const float* divisor, int32_t count, uint8_t* quotients,
                      uint8_t* const* out);
template <bool Multiply>
__attribute__((target("avx2"))) void SumLinesAvx2(const uint8_t* const* lines, const int32_t* w, int32_t pairs,
                                                  float divisor, uint8_t* out, size_t count);
__attribute__((target("avx2"))) size_t WeightPixelsAvx2(const uint8_t* bgr, const uint8_t* alpha, size_t count,
                                                        uint8_t* out);
#endif

} // namespace pm::scale
