/*
 * Turns the rows of a plane into rows of another width, eight at a time, by one of two routes.
 * ResampleRows asks FitsPairs whether the weights go into 16 bits. If so, BuildPairs repacks the
 * axis once and each thread range runs its own TRowBlock, which lays out a block, samples it and
 * scatters the quotients to the output rows. Otherwise ResampleRowsWide does the same work in
 * doubles. The axis data is shared read-only between ranges, while lanes, sums and quotients
 * belong to one range.
 */
#include "imaging/scale/Resize.Scale.Rows.h"

#include <cstring>

#include "imaging/Resize.Parallel.h"
#include "imaging/scale/Resize.Scale.Alpha.h"
#include "imaging/scale/Resize.Scale.Kernels.h"

namespace pm::scale {
namespace {

// Extreme reductions (WideSums, or weights beyond 16 bits) keep exact sums in
// double lanes.
template <int Lanes>
inline void AccumulateLanes(const double* w, const double* v, size_t span, double* acc) {
    // Summing into a local array rather than acc spares the compiler from assuming that each store
    // might change w or v.
    double sum[Lanes] = {};
    for (size_t t = 0; t < span; ++t, v += Lanes) {
        const double wt = w[t];
        for (int l = 0; l < Lanes; ++l) sum[l] += wt * v[l];
    }
    for (int l = 0; l < Lanes; ++l) acc[l] = sum[l];
}

template <int Channels>
void ResampleRowsWide(const TAxis& a, const uint8_t* src, uint8_t* dst, int32_t rows, const uint8_t* alpha) {
    using F = double;
    // Half of TRowBlock's lane count, 24 for colour, because positions are laid out singly here
    // and not in pairs.
    constexpr int kLanes = Channels * kBlockRows;
    const size_t srcStride = size_t(a.From) * Channels;
    const size_t dstStride = size_t(a.To) * Channels;
    const size_t positions = a.Source.size();
    const size_t span = size_t(a.Span);
    std::vector<F> weights(a.Weights.begin(), a.Weights.end());
    // Each sample's divisor is repeated for every channel, so DivideRow can walk a row of sums and
    // its divisors in step.
    std::vector<F> divisor(dstStride);
    for (int32_t i = 0; i < a.To; ++i)
        for (int c = 0; c < Channels; ++c) divisor[size_t(i) * Channels + c] = F(a.Divisor[size_t(i)]);
    // Rounded up, so a remainder gets a short block of its own: 17 rows make 3 blocks, the last
    // with count 1.
    const int64_t blocks = (int64_t(rows) + kBlockRows - 1) / kBlockRows;

    ParallelFor(blocks, [&](int64_t b0, int64_t b1) {
        std::vector<F> lanes(positions * kLanes);
        std::vector<F> sums(dstStride * kBlockRows);
        std::vector<uint8_t> room;
        F acc[kLanes];
        for (int64_t b = b0; b < b1; ++b) {
            const int32_t y0 = int32_t(b * kBlockRows);
            const int32_t count = std::min(kBlockRows, rows - y0);
            const uint8_t* in[kBlockRows];
            for (int32_t r = 0; r < count; ++r) in[r] = src + size_t(y0 + r) * srcStride;
            // Must come before the lanes are filled, since they are read through in.
            if constexpr (Channels == 3) WeightBlock(in, count, alpha, y0, a.From, room);
            F* to = lanes.data();
            for (size_t p = 0; p < positions; ++p) {
                const size_t from = size_t(a.Source[p]) * Channels;
                for (int32_t r = 0; r < kBlockRows; ++r) {
                    // A short block repeats its last row to keep the lane count fixed; the repeats
                    // are summed but never divided or written.
                    const uint8_t* row = in[std::min(r, count - 1)] + from;
                    for (int c = 0; c < Channels; ++c) *to++ = F(row[c]);
                }
            }
            for (int32_t i = 0; i < a.To; ++i) {
                // First counts in axis positions and Lowest is the position laid out at index 0,
                // so the difference is where the sample's run begins in the lanes.
                AccumulateLanes<kLanes>(weights.data() + size_t(i) * span,
                                        lanes.data() + size_t(a.First[size_t(i)] - a.Lowest) * kLanes, span, acc);
                // Regroups the sums from sample-major to row-major order, as DivideRow takes one
                // whole row at a time.
                for (int32_t r = 0; r < kBlockRows; ++r)
                    for (int c = 0; c < Channels; ++c)
                        sums[size_t(r) * dstStride + size_t(i) * Channels + c] = acc[r * Channels + c];
            }
            for (int32_t r = 0; r < count; ++r)
                DivideRow<F>(sums.data() + size_t(r) * dstStride, divisor.data(), dst + size_t(y0 + r) * dstStride,
                             dstStride);
        }
    }, std::max<int64_t>(1, RowGrain(int64_t(dstStride) * a.Span) / kBlockRows));
}

} // namespace

// What FitsPairs(BuildAxis(n, m)) says, known without building the weights
// for every reduction down to 1/128 (building them twice costs as much as a
// tenth of the scaling): the nearest source of every sample gets a weight of
// at least Round(L(1/256) * 2) = 2, so 8 fractional bits stay; every weight
// is at most 256 in magnitude; a sample has at most 6/s + 3 taps, so its
// absolute weights sum to at most 256 s (6/s + 3) + (6/s + 3) / 2 < 2700, and
// 255 times that stays far below the 2^24 of WideSums.
bool SurelyFitsPairs(int32_t n, int32_t m) {
    if (m >= n) return false;
    // With m == 1 the usual ratio of intervals would be 0, so the plain size ratio is used. For n
    // = 1281 and m = 11, s is 10 / 1280, exactly 1/128, which still passes.
    const double s = (m == 1 || n == 1) ? double(m) / double(n) : double(m - 1) / double(n - 1);
    return s >= 1.0 / 128.0;
}

bool FitsPairs(const TAxis& a) {
    if (a.WideSums) return false;
    // This range makes the narrowing to int16_t in BuildPairs lossless, so it has to hold before
    // that is called.
    return std::all_of(a.Weights.begin(), a.Weights.end(), [](int32_t w) { return w >= -32768 && w <= 32767; });
}

// flip reads the source line back to front (the picture mirrored left-right).
TPairAxis BuildPairs(const TAxis& a, bool flip) {
    TPairAxis p;
    p.From = a.From;
    p.To = a.To;
    // Room for Span taps plus a possible leading zero, rounded up to pairs: a Span of 5 gives 3
    // pairs, a Span of 6 gives 4.
    p.Pairs = (a.Span + 2) / 2;
    p.Start.resize(size_t(a.To));
    p.Weights.assign(size_t(a.To) * size_t(p.Pairs), 0);
    p.Divisor.resize(size_t(a.To));
    int32_t needed = 0;
    for (int32_t i = 0; i < a.To; ++i) {
        const int32_t offset = a.First[size_t(i)] - a.Lowest;
        // A run at offset 7 has lead 1 and Start 3: pair 3 covers positions 6 and 7, so position 6
        // gets the zero and the first tap falls on 7.
        const int32_t lead = offset & 1;
        p.Start[size_t(i)] = offset >> 1;
        needed = std::max(needed, p.Start[size_t(i)] + p.Pairs);
        std::vector<int16_t> w(size_t(p.Pairs) * 2, 0);
        for (int32_t t = 0; t < a.Span; ++t) w[size_t(lead) + size_t(t)] = int16_t(a.Weights[size_t(i) * size_t(a.Span) + size_t(t)]);
        // Going through uint16_t keeps a negative even tap from spreading its sign into the odd
        // half: weights -1 and 2 pack to 0x0002FFFF.
        for (int32_t k = 0; k < p.Pairs; ++k)
            p.Weights[size_t(i) * size_t(p.Pairs) + size_t(k)] =
                int32_t(uint32_t(uint16_t(w[2 * size_t(k)])) | (uint32_t(uint16_t(w[2 * size_t(k) + 1])) << 16));
        p.Divisor[size_t(i)] = float(a.Divisor[size_t(i)]);
        // Only trailing zeros are cut, zeros between taps stay. With lead 1 and the last nonzero
        // tap at 4, Used is 5 / 2 + 1 = 3; a sample with no nonzero weight still counts one pair.
        int32_t last = 0;
        for (int32_t t = 0; t < a.Span; ++t)
            if (a.Weights[size_t(i) * size_t(a.Span) + size_t(t)] != 0) last = t;
        p.Used.push_back((lead + last) / 2 + 1);
    }
    // All or nothing: a single divisor without an exact reciprocal empties the vector, and Run
    // then divides for the whole axis.
    p.Reciprocal.resize(size_t(a.To));
    for (int32_t i = 0; i < a.To; ++i) {
        p.Reciprocal[size_t(i)] = ExactReciprocal(a.Divisor[size_t(i)]);
        if (p.Reciprocal[size_t(i)] == 0.0f) {
            p.Reciprocal.clear();
            break;
        }
    }
    // Covers the last pair any sample may touch, so it is even and can exceed the number of source
    // positions.
    p.Positions = 2 * needed;
    // Positions past the padded line only ever meet zero weights; any column
    // serves for them.
    p.Column.assign(size_t(p.Positions), 0);
    // The flip mirrors only the column lookup, so weights and starts stay as they are: with From
    // 100, source column 0 is read from 99.
    for (size_t q = 0; q < a.Source.size() && q < p.Column.size(); ++q)
        p.Column[q] = flip ? a.From - 1 - a.Source[q] : a.Source[q];
    return p;
}

// One sample of a block: N 16-bit lanes per pair (N/2 results), `pairs`

template <int Channels>
TRowBlock<Channels>::TRowBlock(const TPairAxis& axis)
    : a_(axis), kernel_(Channels == 3 ? Kernels().Colour : Kernels().Grey),
      laneStore_(size_t(axis.Positions / 2) * kLanes + kLanes + kAlign / sizeof(int16_t)),
      quotients_(size_t(axis.To) * kLanes / 2 + 8) {
    // The AVX2 colour kernels use aligned loads and stores, which fault on other addresses, so
    // lanes_ skips to the next 32-byte boundary. An address 16 past one moves on by 16 bytes, or 8
    // elements. lanes_ points into laneStore_, which must not be resized afterwards.
    const auto at = reinterpret_cast<uintptr_t>(laneStore_.data());
    lanes_ = laneStore_.data() + ((kAlign - at % kAlign) % kAlign) / sizeof(int16_t);
}

// Needs count of at least 1, because the padding repeats row count - 1. Lay has to run before
// Sample, which reads the lanes it fills.
template <int Channels>
void TRowBlock<Channels>::Run(const uint8_t* const* rows, int32_t count, uint8_t* const* out) {
    const uint8_t* block[kBlockRows];
    for (int32_t r = 0; r < kBlockRows; ++r) block[r] = rows[std::min(r, count - 1)];
    kernel_.Lay(a_, block, lanes_);
    constexpr int kOut = kLanes / 2;
    // Also the index into the kernel's Sample table: 0 divides by the divisor, 1 multiplies by the
    // reciprocal.
    const bool multiply = !a_.Reciprocal.empty();
    const float* divisor = multiply ? a_.Reciprocal.data() : a_.Divisor.data();
    // True means the kernel has already written the pixels to out, as the AVX2 colour one does for
    // a full block; otherwise they wait in quotients_.
    if (kernel_.Sample[multiply](a_, lanes_, divisor, count, quotients_.data(), out)) return;
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* d = out[r];
        // Each sample holds kOut quotients, row by row, so one row's pixels lie kOut apart: for
        // colour, row 2 of sample 1 starts at 24 + 6 = 30.
        const uint8_t* q = quotients_.data() + size_t(r) * Channels;
        int32_t i = 0;
        if constexpr (Channels == 3) {
            // Four bytes at a time; the fourth is overwritten by the next
            // pixel, so the last pixel of the row goes byte by byte.
            for (; i + 1 < a_.To; ++i, d += 3, q += kOut) std::memcpy(d, q, 4);
        }
        // Handles whole grey rows, but just the last pixel of a colour row.
        for (; i < a_.To; ++i, d += Channels, q += kOut)
            for (int c = 0; c < Channels; ++c) d[c] = q[c];
    }
}

template class TRowBlock<1>;
template class TRowBlock<3>;

template <int Channels>
void ResampleRows(const TAxis& a, const uint8_t* src, uint8_t* dst, int32_t rows, const uint8_t* alpha) {
    if (!FitsPairs(a)) {
        ResampleRowsWide<Channels>(a, src, dst, rows, alpha);
        return;
    }
    // Built once for all ranges; each TRowBlock keeps a reference to it, so it has to outlive
    // them.
    const TPairAxis pairs = BuildPairs(a, false);
    const size_t srcStride = size_t(a.From) * Channels;
    const size_t dstStride = size_t(a.To) * Channels;
    const int64_t blocks = (int64_t(rows) + kBlockRows - 1) / kBlockRows;
    ParallelFor(blocks, [&](int64_t b0, int64_t b1) {
        // One per range, since Run overwrites the block's lanes and quotients.
        TRowBlock<Channels> block(pairs);
        const uint8_t* in[kBlockRows];
        uint8_t* out[kBlockRows];
        std::vector<uint8_t> room;
        for (int64_t b = b0; b < b1; ++b) {
            const int32_t y0 = int32_t(b * kBlockRows);
            const int32_t count = std::min(kBlockRows, rows - y0);
            for (int32_t r = 0; r < count; ++r) {
                in[r] = src + size_t(y0 + r) * srcStride;
                out[r] = dst + size_t(y0 + r) * dstStride;
            }
            if constexpr (Channels == 3) WeightBlock(in, count, alpha, y0, a.From, room);
            block.Run(in, count, out);
        }
    }, std::max<int64_t>(1, RowGrain(int64_t(dstStride) * a.Span) / kBlockRows));
}

// The header declares these instantiations extern, so another channel count would need its own
// line in both places.
template void ResampleRows<1>(const TAxis&, const uint8_t*, uint8_t*, int32_t, const uint8_t*);
template void ResampleRows<3>(const TAxis&, const uint8_t*, uint8_t*, int32_t, const uint8_t*);

} // namespace pm::scale
