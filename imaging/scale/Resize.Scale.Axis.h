#pragma once
// The weights of one pass of the scaler along one axis: Lanczos-3 at the
// distance, scaled to integers (8 fractional bits, more only where a
// reduction needs them), mirrored at the borders, and the exact quotients
// that turn their integer sums back into bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pm::scale {

struct TTap {
    int32_t Source; // after mirroring
    int32_t Weight;
};

// The weights of one pass along one axis, built once and shared read-only by
// every row or column of the pass.
struct TAxis {
    int32_t From = 0;   // source samples n
    int32_t To = 0;     // destination samples m
    int32_t Span = 0;   // taps per sample, zero-padded to the longest run
    int32_t Lowest = 0; // lowest unmirrored source position any sample reads
    // Runs of consecutive unmirrored positions: sample i reads positions
    // First[i] .. First[i]+Span-1 with Weights[i*Span + t]. Reading a padded
    // line (Source[p] is the mirrored index of position Lowest + p) keeps the
    // inner loop contiguous even where the taps fold back at the borders.
    std::vector<int32_t> First;
    std::vector<int32_t> Weights;
    std::vector<int32_t> Source;
    // The same taps as (mirrored source, weight) lists with repeated sources
    // merged, for the column pass that adds whole rows.
    std::vector<int32_t> TapBegin; // To + 1 offsets into Taps
    std::vector<TTap> Taps;
    std::vector<int32_t> Divisor;
    // Sums stay exact in float while every partial sum is below 2^24 in
    // magnitude. Only the extra-precision weights of extreme reductions can
    // come near that; those passes compute in double.
    bool WideSums = false;
};

TAxis BuildAxis(int32_t n, int32_t m);

// out = trunc(sum / divisor), clamped to a byte. The sums are integers held
// exactly (below 2^24 in float, see WideSums); IEEE division of two such
// integers is correctly rounded and cannot reach the next integer, so
// truncating the quotient is the exact integer quotient. Unlike integer
// division, the loop vectorises.
template <typename F>
void DivideRow(const F* sum, const F* divisor, uint8_t* out, size_t count) {
    for (size_t k = 0; k < count; ++k) out[k] = uint8_t(std::clamp(int32_t(sum[k] / divisor[k]), 0, 255));
}

template <typename F>
void DivideRow(const int32_t* sum, F divisor, uint8_t* out, size_t count) {
    for (size_t k = 0; k < count; ++k) out[k] = uint8_t(std::clamp(int32_t(F(sum[k]) / divisor), 0, 255));
}

// 1 / d rounded up, where multiplying an exact sum by it gives the same byte
// as dividing by d (the proof is with the definition); 0 where d does not
// allow it.
float ExactReciprocal(int64_t d);

} // namespace pm::scale
