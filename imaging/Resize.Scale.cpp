#include "imaging/Resize.Scale.h"
#include "base/Translate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Parallel.h"
#include "base/Error.h"
#include "options/Resize.Options.h"

#include "imaging/Resize.VectorClones.h"

namespace pm {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

double Lanczos3(double x) {
    if (std::fabs(x) >= 3.0) return 0.0;
    return Sinc(x) * Sinc(x / 3.0);
}

// Source positions outside 0..n-1 are reflected without repeating the first
// sample but with repeating the last one (j >= n -> 2n-1-j); what still lies
// outside after one reflection is clamped.
int32_t MirrorIndex(int64_t j, int32_t n) {
    if (j < 0)
        j = -j;
    else if (j >= n)
        j = 2 * int64_t(n) - 1 - j;
    return int32_t(std::clamp<int64_t>(j, 0, n - 1));
}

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

// Runs of nonzero weights (zeros at both ends dropped) for every sample.
struct TRuns {
    std::vector<std::vector<int32_t>> Weights;
    std::vector<int32_t> First;
    bool Empty = false; // some sample has no nonzero weight at all
};

// The weight of source position j for the sample centred at c, exactly as
// defined: the kernel at the distance, times the unit.
int32_t ExactWeight(double c, int64_t j, double s, double unit) {
    const double l = s < 1.0 ? Lanczos3((c - double(j)) * s) * s : Lanczos3(c - double(j));
    return int32_t(std::nearbyint(l * unit));
}

// The same weights for all the taps of one sample, with one sine and cosine
// for the sample instead of two sines a tap (those took about 1 % of a
// 24 MP JPEG's whole reduction). Consecutive taps lie a fixed step apart, so
// the angle pi x / 3 advances by a fixed rotation, and sin(pi x) = 3 S - 4 S^3
// for S = sin(pi x / 3). Their error stays below 1e-13 of the kernel (at
// most 5.4e-14 over 75 million taps of real reductions), against a margin of
// 1e-10 (times the unit) that the scaled value must keep from the rounding
// boundary; a tap within it, and every tap with |x| < 0.05 (where dividing by
// the small x magnifies the error), is computed exactly. So each weight is
// the one ExactWeight gives.
class TSampleWeights {
public:
    TSampleWeights(double s, double unit)
        : s_(s), unit_(unit), step_(s < 1.0 ? s : 1.0), guard_(1e-10 * unit) {
        const double delta = kPi * step_ / 3.0;
        cosStep_ = std::cos(delta);
        sinStep_ = std::sin(delta);
    }

    // Calls put(w) for j = j0 .. j1 in order.
    template <typename Put>
    void Run(double c, int64_t j0, int64_t j1, Put put) const {
        // x_j = (c - j) step, decreasing by step from j0 on.
        const double x0 = (c - double(j0)) * step_;
        double sn = std::sin(kPi * x0 / 3.0), cs = std::cos(kPi * x0 / 3.0);
        for (int64_t j = j0; j <= j1; ++j) {
            const double x = (c - double(j)) * step_;
            int32_t w;
            if (std::fabs(x) >= 3.0) {
                w = 0;
            } else if (std::fabs(x) < 0.05) {
                w = ExactWeight(c, j, s_, unit_);
            } else {
                const double theta = kPi * x / 3.0;
                const double l = (3.0 * sn - 4.0 * sn * sn * sn) * sn / (3.0 * theta * theta) *
                                 (s_ < 1.0 ? s_ : 1.0);
                const double v = l * unit_;
                const double rounded = std::nearbyint(v);
                w = std::fabs(std::fabs(v - rounded) - 0.5) < guard_ ? ExactWeight(c, j, s_, unit_)
                                                                      : int32_t(rounded);
            }
            put(w);
            // The next angle, pi x / 3 less step pi / 3.
            const double next = sn * cosStep_ - cs * sinStep_;
            cs = cs * cosStep_ + sn * sinStep_;
            sn = next;
        }
    }

private:
    double s_, unit_, step_, guard_;
    double cosStep_ = 1.0, sinStep_ = 0.0;
};

TRuns BuildRuns(int32_t m, double s, int shift) {
    TRuns runs;
    runs.Weights.resize(static_cast<size_t>(m));
    runs.First.resize(static_cast<size_t>(m));
    const double unit = std::ldexp(256.0, shift);
    const TSampleWeights weights(s, unit);
    std::atomic<bool> empty{false};
    ParallelFor(m, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const double c = double(i) / s;
            const double r = s < 1.0 ? 3.0 / s : 3.0;
            const int64_t j0 = int64_t(std::floor(c - r));
            const int64_t j1 = int64_t(std::ceil(c + r));
            std::vector<int32_t>& run = runs.Weights[size_t(i)];
            run.reserve(size_t(j1 - j0 + 1));
            int64_t lead = j0;
            int64_t j = j0;
            weights.Run(c, j0, j1, [&](int32_t w) {
                const int64_t at = j++;
                if (run.empty() && w == 0) {
                    lead = at + 1;
                    return;
                }
                run.push_back(w);
            });
            while (!run.empty() && run.back() == 0) run.pop_back();
            if (run.empty()) empty.store(true);
            runs.First[size_t(i)] = int32_t(lead);
        }
    }, 64);
    runs.Empty = empty.load();
    return runs;
}

TAxis BuildAxis(int32_t n, int32_t m) {
    const double s = (m == 1 || n == 1) ? double(m) / double(n) : double(m - 1) / double(n - 1);
    // With 8 fractional bits, a reduction by more than about 512 rounds every
    // weight of a sample to 0, and that sample would come out 0 (black,
    // transparent) whatever the source. Only then are the weights of the whole
    // pass rebuilt with more fractional bits, the fewest that give every
    // sample a weight; every other reduction uses exactly 8 bits.
    int shift = 0;
    TRuns runs = BuildRuns(m, s, shift);
    while (runs.Empty && s < 1.0 && shift < 24) runs = BuildRuns(m, s, ++shift);

    TAxis a;
    a.From = n;
    a.To = m;
    size_t span = 1;
    int32_t lowest = runs.First[0];
    for (int32_t i = 0; i < m; ++i) {
        span = std::max(span, runs.Weights[size_t(i)].size());
        lowest = std::min(lowest, runs.First[size_t(i)]);
    }
    int64_t highest = lowest;
    for (int32_t i = 0; i < m; ++i)
        highest = std::max<int64_t>(highest, int64_t(runs.First[size_t(i)]) + int64_t(span));
    a.Span = int32_t(span);
    a.Lowest = lowest;
    a.First = runs.First;
    a.Weights.assign(size_t(m) * span, 0);
    a.Source.resize(size_t(highest - lowest));
    for (size_t p = 0; p < a.Source.size(); ++p) a.Source[p] = MirrorIndex(int64_t(lowest) + int64_t(p), n);

    a.Divisor.resize(size_t(m));
    a.TapBegin.assign(size_t(m) + 1, 0);
    const int32_t unitDivisor = int32_t(256) << shift;
    int64_t widest = 0;
    std::vector<int32_t> merged(static_cast<size_t>(n), 0);
    std::vector<int32_t> touched;
    for (int32_t i = 0; i < m; ++i) {
        const std::vector<int32_t>& run = runs.Weights[size_t(i)];
        int64_t sum = 0, absSum = 0;
        touched.clear();
        for (size_t t = 0; t < run.size(); ++t) {
            const int32_t w = run[t];
            a.Weights[size_t(i) * span + t] = w;
            sum += w;
            absSum += std::abs(w);
            const int32_t src = a.Source[size_t(runs.First[size_t(i)] - lowest) + t];
            if (merged[size_t(src)] == 0) touched.push_back(src);
            merged[size_t(src)] += w;
        }
        for (int32_t src : touched) {
            if (merged[size_t(src)] != 0) a.Taps.push_back({src, merged[size_t(src)]});
            merged[size_t(src)] = 0;
        }
        a.TapBegin[size_t(i) + 1] = int32_t(a.Taps.size());
        a.Divisor[size_t(i)] = sum == 0 ? unitDivisor : int32_t(sum);
        widest = std::max(widest, 255 * absSum + std::abs(int64_t(a.Divisor[size_t(i)])));
    }
    a.WideSums = widest >= (int64_t(1) << 24);
    return a;
}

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

// Rows are split over threads in ranges of at least this many output samples.
constexpr int64_t kSamplesPerRange = 1 << 15;

int64_t RowGrain(int64_t workPerRow) {
    return std::max<int64_t>(1, kSamplesPerRange / std::max<int64_t>(1, workPerRow));
}

// Horizontal pass. Rows are taken in blocks of kBlockRows and laid out
// position-major (all rows and channels of one source position side by side),
// so that one tap adds a contiguous vector of Channels * kBlockRows products:
// no reduction per sample, and a fixed-length inner loop. Each row's result
// depends on that row only, so neither the blocks nor the thread split change
// it.
constexpr int32_t kBlockRows = 8;

// Colours weighted by alpha, kept in bytes so that the same exact integer
// passes serve them: a * c / 255 rounded to the nearest (exact for all bytes).
// An opaque pixel keeps its colour, so wherever a sample's taps all meet
// opaque pixels, its sums, and with them its result, are those of the
// unweighted colours. The price of bytes is precision at low alpha: a colour
// at alpha a comes back in steps of about 255 / a, which shows (after
// compositing) as at most one level.
inline uint8_t Weighted(uint32_t c, uint32_t a) {
    const uint32_t t = c * a + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// The end of the run of alpha values equal to v (0 or 255) from x on, eight
// at a time where it can: cut-outs are mostly long runs of both.
size_t RunEnd(const uint8_t* alpha, size_t x, size_t pixels, uint8_t v) {
    const uint64_t all = v ? ~uint64_t(0) : 0;
    for (uint64_t word; x + 8 <= pixels; x += 8) {
        std::memcpy(&word, alpha + x, 8);
        if (word != all) break;
    }
    while (x < pixels && alpha[x] == v) ++x;
    return x;
}

// Weighted colours of count pixels, whatever their alpha (below).
void WeightPixels(const uint8_t* bgr, const uint8_t* alpha, size_t count, uint8_t* out);

// The weighted colours of a run of BGR pixels into out; false (and out
// untouched) when all of them are opaque, since their colours are then the
// weighted ones already.
bool WeightRow(const uint8_t* bgr, const uint8_t* alpha, size_t pixels, uint8_t* out) {
    size_t x = RunEnd(alpha, 0, pixels, 255);
    if (x == pixels) return false;
    std::memcpy(out, bgr, x * 3);
    while (x < pixels) {
        const uint8_t a = alpha[x];
        size_t end = x + 1;
        if (a == 255 || a == 0) {
            end = RunEnd(alpha, x, pixels, a);
            if (a == 255)
                std::memcpy(out + 3 * x, bgr + 3 * x, (end - x) * 3);
            else
                std::memset(out + 3 * x, 0, (end - x) * 3);
        } else {
            while (end < pixels && alpha[end] != 0 && alpha[end] != 255) ++end;
            WeightPixels(bgr + 3 * x, alpha + x, end - x, out + 3 * x);
        }
        x = end;
    }
    return true;
}

// The rows of a block as the horizontal pass reads them: with an alpha plane,
// those holding any pixel below 255 are weighted into room (kBlockRows rows).
void WeightBlock(const uint8_t** in, int32_t count, const uint8_t* alpha, int32_t y0, int32_t width,
                 std::vector<uint8_t>& room) {
    if (!alpha) return;
    const size_t stride = size_t(width) * 3;
    if (room.size() < size_t(kBlockRows) * stride) room.resize(size_t(kBlockRows) * stride);
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* to = room.data() + size_t(r) * stride;
        if (WeightRow(in[r], alpha + size_t(y0 + r) * size_t(width), size_t(width), to)) in[r] = to;
    }
}

// Divides the resampled weighted colours by the resampled alpha. Opaque
// results keep their bytes (the divisor is 1); fully transparent ones too,
// as nothing can be recovered there.
void Unweight(std::vector<uint8_t>& bgr, const std::vector<uint8_t>& alpha) {
    // The quotients of every weighted colour and alpha, looked up instead of
    // divided: three divisions a pixel cost as much as the weighting.
    static const std::vector<uint8_t> quotient = [] {
        std::vector<uint8_t> q(size_t(256) * 256);
        for (uint32_t a = 1; a < 256; ++a)
            for (uint32_t c = 0; c < 256; ++c) q[a * 256 + c] = uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        return q;
    }();
    const int64_t pixels = int64_t(alpha.size());
    ParallelFor(pixels, [&](int64_t p0, int64_t p1) {
        for (int64_t p = p0; p < p1; ++p) {
            const uint32_t a = alpha[size_t(p)];
            if (a == 255 || a == 0) continue;
            uint8_t* c = bgr.data() + size_t(p) * 3;
            const uint8_t* row = quotient.data() + size_t(a) * 256;
            c[0] = row[c[0]];
            c[1] = row[c[1]];
            c[2] = row[c[2]];
        }
    }, 1 << 16);
}

// Extreme reductions (WideSums, or weights beyond 16 bits) keep exact sums in
// double lanes.
template <int Lanes>
inline void AccumulateLanes(const double* w, const double* v, size_t span, double* acc) {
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
    constexpr int kLanes = Channels * kBlockRows;
    const size_t srcStride = size_t(a.From) * Channels;
    const size_t dstStride = size_t(a.To) * Channels;
    const size_t positions = a.Source.size();
    const size_t span = size_t(a.Span);
    std::vector<F> weights(a.Weights.begin(), a.Weights.end());
    std::vector<F> divisor(dstStride);
    for (int32_t i = 0; i < a.To; ++i)
        for (int c = 0; c < Channels; ++c) divisor[size_t(i) * Channels + c] = F(a.Divisor[size_t(i)]);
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
            if constexpr (Channels == 3) WeightBlock(in, count, alpha, y0, a.From, room);
            F* to = lanes.data();
            for (size_t p = 0; p < positions; ++p) {
                const size_t from = size_t(a.Source[p]) * Channels;
                for (int32_t r = 0; r < kBlockRows; ++r) {
                    const uint8_t* row = in[std::min(r, count - 1)] + from;
                    for (int c = 0; c < Channels; ++c) *to++ = F(row[c]);
                }
            }
            for (int32_t i = 0; i < a.To; ++i) {
                AccumulateLanes<kLanes>(weights.data() + size_t(i) * span,
                                        lanes.data() + size_t(a.First[size_t(i)] - a.Lowest) * kLanes, span, acc);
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

// The common case: samples and weights as 16-bit integers, two taps per
// multiply-add (pmaddwd: a0*w0 + a1*w1 into 32 bits), so the sums are the
// exact integer sums. The lanes pair two neighbouring positions: pair k holds,
// for every row and channel, the samples of positions 2k and 2k+1 side by
// side. A sample whose run starts at an odd position gets a leading zero
// weight. The quotient is taken in float, exactly as DivideRow does.
struct TPairAxis {
    int32_t From = 0;
    int32_t To = 0;
    int32_t Pairs = 0;           // weight pairs per sample
    int32_t Positions = 0;       // positions laid out per row (2 * pairs used)
    std::vector<int32_t> Start;  // first pair of each sample
    std::vector<int32_t> Weights; // To * Pairs, low half even tap, high half odd tap
    std::vector<float> Divisor;
    // 1 / Divisor rounded up, where multiplying by it gives the same bytes as
    // dividing (see ExactReciprocal); empty where some divisor does not allow it.
    std::vector<float> Reciprocal;
    std::vector<int32_t> Column; // source column of each laid-out position
    std::vector<int32_t> Used;   // pairs of each sample up to its last nonzero weight
};

// A float r >= 1/d with r < (1/d)(1 + 2^-23), or 0 where d is outside
// 1..16384. For such r and an integer sum n with |n| < 2^24, trunc(n * r)
// clamped to 0..255 equals trunc(n / d) clamped: a negative n gives a
// non-positive product either way; n >= 0 gives n*r >= n/d, so a whole
// quotient k (representable) is never rounded below k, and a quotient below
// 256 exceeds n/d by less than 2^-15, while the next whole number is at least
// 1/d >= 2^-14 away and the floats there are 2^-16 apart. Division costs
// several times a multiplication in the inner loops.
float ExactReciprocal(int64_t d) {
    if (d < 1 || d > 16384) return 0.0f;
    float r = 1.0f / float(d);
    // float * small integer is exact in double.
    if (double(r) * double(d) < 1.0) r = std::nextafter(r, 2.0f);
    return r;
}

// What FitsPairs(BuildAxis(n, m)) says, known without building the weights
// for every reduction down to 1/128 (building them twice costs as much as a
// tenth of the scaling): the nearest source of every sample gets a weight of
// at least Round(L(1/256) * 2) = 2, so 8 fractional bits stay; every weight
// is at most 256 in magnitude; a sample has at most 6/s + 3 taps, so its
// absolute weights sum to at most 256 s (6/s + 3) + (6/s + 3) / 2 < 2700, and
// 255 times that stays far below the 2^24 of WideSums.
bool SurelyFitsPairs(int32_t n, int32_t m) {
    if (m >= n) return false;
    const double s = (m == 1 || n == 1) ? double(m) / double(n) : double(m - 1) / double(n - 1);
    return s >= 1.0 / 128.0;
}

bool FitsPairs(const TAxis& a) {
    if (a.WideSums) return false;
    return std::all_of(a.Weights.begin(), a.Weights.end(), [](int32_t w) { return w >= -32768 && w <= 32767; });
}

// flip reads the source line back to front (the picture mirrored left-right).
TPairAxis BuildPairs(const TAxis& a, bool flip) {
    TPairAxis p;
    p.From = a.From;
    p.To = a.To;
    p.Pairs = (a.Span + 2) / 2;
    p.Start.resize(size_t(a.To));
    p.Weights.assign(size_t(a.To) * size_t(p.Pairs), 0);
    p.Divisor.resize(size_t(a.To));
    int32_t needed = 0;
    for (int32_t i = 0; i < a.To; ++i) {
        const int32_t offset = a.First[size_t(i)] - a.Lowest;
        const int32_t lead = offset & 1;
        p.Start[size_t(i)] = offset >> 1;
        needed = std::max(needed, p.Start[size_t(i)] + p.Pairs);
        std::vector<int16_t> w(size_t(p.Pairs) * 2, 0);
        for (int32_t t = 0; t < a.Span; ++t) w[size_t(lead) + size_t(t)] = int16_t(a.Weights[size_t(i) * size_t(a.Span) + size_t(t)]);
        for (int32_t k = 0; k < p.Pairs; ++k)
            p.Weights[size_t(i) * size_t(p.Pairs) + size_t(k)] =
                int32_t(uint32_t(uint16_t(w[2 * size_t(k)])) | (uint32_t(uint16_t(w[2 * size_t(k) + 1])) << 16));
        p.Divisor[size_t(i)] = float(a.Divisor[size_t(i)]);
        int32_t last = 0;
        for (int32_t t = 0; t < a.Span; ++t)
            if (a.Weights[size_t(i) * size_t(a.Span) + size_t(t)] != 0) last = t;
        p.Used.push_back((lead + last) / 2 + 1);
    }
    p.Reciprocal.resize(size_t(a.To));
    for (int32_t i = 0; i < a.To; ++i) {
        p.Reciprocal[size_t(i)] = ExactReciprocal(a.Divisor[size_t(i)]);
        if (p.Reciprocal[size_t(i)] == 0.0f) {
            p.Reciprocal.clear();
            break;
        }
    }
    p.Positions = 2 * needed;
    // Positions past the padded line only ever meet zero weights; any column
    // serves for them.
    p.Column.assign(size_t(p.Positions), 0);
    for (size_t q = 0; q < a.Source.size() && q < p.Column.size(); ++q)
        p.Column[q] = flip ? a.From - 1 - a.Source[q] : a.Source[q];
    return p;
}

// One sample of a block: N 16-bit lanes per pair (N/2 results), `pairs`
// weight pairs from w, the N/2 quotients clamped to bytes into out.
template <int N, bool Multiply>
inline void SamplePortable(const int16_t* v, const int32_t* w, int32_t pairs, float divisor, uint8_t* out) {
    int32_t acc[N / 2] = {};
    for (int32_t k = 0; k < pairs; ++k, v += N) {
        const int32_t w0 = int16_t(uint32_t(w[k]) & 0xFFFF), w1 = int16_t(uint32_t(w[k]) >> 16);
        for (int l = 0; l < N / 2; ++l) acc[l] += int32_t(v[2 * l]) * w0 + int32_t(v[2 * l + 1]) * w1;
    }
    for (int l = 0; l < N / 2; ++l)
        out[l] = uint8_t(std::clamp(int32_t(Multiply ? float(acc[l]) * divisor : float(acc[l]) / divisor), 0, 255));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PM_HAVE_X86_KERNELS 1

// Eight int32 quotients (a pair of registers) clamped to bytes: the two
// saturating packs clamp exactly to 0..255.
// divisor is the reciprocal where Multiply is set.
template <int N, bool Multiply>
inline void SampleSse2(const int16_t* v, const int32_t* w, int32_t pairs, float divisor, uint8_t* out) {
    constexpr int kRegs = N / 8;
    __m128i acc[kRegs];
    for (int j = 0; j < kRegs; ++j) acc[j] = _mm_setzero_si128();
    for (int32_t k = 0; k < pairs; ++k, v += N) {
        const __m128i wk = _mm_set1_epi32(w[k]);
        for (int j = 0; j < kRegs; ++j)
            acc[j] = _mm_add_epi32(acc[j], _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * j)), wk));
    }
    const __m128 d = _mm_set1_ps(divisor);
    for (int j = 0; j < kRegs; j += 2) {
        const __m128 f0 = _mm_cvtepi32_ps(acc[j]), f1 = _mm_cvtepi32_ps(acc[j + 1]);
        const __m128i q0 = _mm_cvttps_epi32(Multiply ? _mm_mul_ps(f0, d) : _mm_div_ps(f0, d));
        const __m128i q1 = _mm_cvttps_epi32(Multiply ? _mm_mul_ps(f1, d) : _mm_div_ps(f1, d));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * j), bytes);
    }
}

template <int N, bool Multiply>
__attribute__((target("avx2"))) inline void SampleAvx2(const int16_t* v, const int32_t* w, int32_t pairs,
                                                        float divisor, uint8_t* out) {
    constexpr int kRegs = N / 16;
    // Even and odd pairs in separate sums: twice the independent chains of
    // multiply-adds, which otherwise wait on each other's latency.
    __m256i acc[kRegs], odd[kRegs];
    for (int j = 0; j < kRegs; ++j) acc[j] = odd[j] = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 1 < pairs; k += 2, v += 2 * N) {
        const __m256i w0 = _mm256_set1_epi32(w[k]), w1 = _mm256_set1_epi32(w[k + 1]);
        for (int j = 0; j < kRegs; ++j) {
            acc[j] = _mm256_add_epi32(
                acc[j], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * j)), w0));
            odd[j] = _mm256_add_epi32(
                odd[j], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + N + 16 * j)), w1));
        }
    }
    if (k < pairs) {
        const __m256i wk = _mm256_set1_epi32(w[k]);
        for (int j = 0; j < kRegs; ++j)
            acc[j] = _mm256_add_epi32(
                acc[j], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * j)), wk));
    }
    for (int j = 0; j < kRegs; ++j) acc[j] = _mm256_add_epi32(acc[j], odd[j]);
    const __m256 d = _mm256_set1_ps(divisor);
    for (int j = 0; j < kRegs; ++j) {
        const __m256 f = _mm256_cvtepi32_ps(acc[j]);
        const __m256i q = _mm256_cvttps_epi32(Multiply ? _mm256_mul_ps(f, d) : _mm256_div_ps(f, d));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * j), _mm_packus_epi16(words, _mm_setzero_si128()));
    }
}

template <bool Multiply>
__attribute__((target("avx2"))) inline __m256i QuotientAvx2(__m256i acc, __m256 d) {
    const __m256 f = _mm256_cvtepi32_ps(acc);
    return _mm256_cvttps_epi32(Multiply ? _mm256_mul_ps(f, d) : _mm256_div_ps(f, d));
}

// Every sample of a colour block (48 lanes a pair, laid out as
// TRowBlock::ColourCombo says) in one call, so that the nine sums stay in
// registers from one sample to the next: three registers of sums for even
// pairs, three for odd ones (independent chains of multiply-adds, which
// otherwise wait on each other's latency). used[i] pairs of sample i carry
// weights (the rest of its row of weights are zeros).
// Direct: the eight rows' pixels go straight to rows[r] + 3 i, four bytes at
// a time (the fourth is overwritten by the next sample, so the last sample
// goes three bytes at a time); otherwise the 24 quotients of sample i go to
// out + 24 i (row by row, channel by channel), with 8 bytes to spare after
// the last.
template <bool Multiply, bool Direct>
__attribute__((target("avx2"))) void SampleColourAvx2(const int16_t* lanes, const int32_t* start,
                                                       const int32_t* weights, int32_t stride, const int32_t* used,
                                                       const float* divisor, int32_t count, uint8_t* out,
                                                       uint8_t* const* rows) {
    constexpr int N = 48;
    // Row r (of a half's four) from bytes 3r .. 3r+2 to dword r.
    const __m256i spread =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    // In registers: the stores may alias anything, so the compiler would
    // otherwise reload every row pointer after each.
    uint8_t* row[8] = {};
    if constexpr (Direct)
        for (int r = 0; r < 8; ++r) row[r] = rows[r];
    uint8_t* const r0 = row[0], *const r1 = row[1], *const r2 = row[2], *const r3 = row[3];
    uint8_t* const r4 = row[4], *const r5 = row[5], *const r6 = row[6], *const r7 = row[7];
    for (int32_t i = 0; i < count; ++i, weights += stride, out += N / 2) {
        const int16_t* v = lanes + size_t(start[i]) * N;
        const int32_t pairs = used[i];
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, b0 = a0, b1 = a0, b2 = a0;
        int32_t k = 0;
        for (; k + 1 < pairs; k += 2, v += 2 * N) {
            const __m256i w0 = _mm256_set1_epi32(weights[k]), w1 = _mm256_set1_epi32(weights[k + 1]);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v)), w0));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 16)), w0));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 32)), w0));
            b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 48)), w1));
            b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 64)), w1));
            b2 = _mm256_add_epi32(b2, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 80)), w1));
        }
        if (k < pairs) {
            const __m256i w0 = _mm256_set1_epi32(weights[k]);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v)), w0));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 16)), w0));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 32)), w0));
        }
        const __m256 d = _mm256_set1_ps(divisor[i]);
        const __m256i q0 = QuotientAvx2<Multiply>(_mm256_add_epi32(a0, b0), d);
        const __m256i q1 = QuotientAvx2<Multiply>(_mm256_add_epi32(a1, b1), d);
        const __m256i q2 = QuotientAvx2<Multiply>(_mm256_add_epi32(a2, b2), d);
        // The packs work within halves: each half's bytes 0-11 are its four
        // rows' pixels in order (bytes 12-15 repeat 8-11).
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q2));
        if constexpr (Direct) {
            const __m256i pixels = _mm256_shuffle_epi8(bytes, spread);
            const __m128i first = _mm256_castsi256_si128(pixels), second = _mm256_extracti128_si256(pixels, 1);
            const size_t at = size_t(i) * 3;
            if (i + 1 < count) {
                const auto put = [at](uint8_t* to, int32_t value) { std::memcpy(to + at, &value, 4); };
                put(r0, _mm_cvtsi128_si32(first));
                put(r1, _mm_extract_epi32(first, 1));
                put(r2, _mm_extract_epi32(first, 2));
                put(r3, _mm_extract_epi32(first, 3));
                put(r4, _mm_cvtsi128_si32(second));
                put(r5, _mm_extract_epi32(second, 1));
                put(r6, _mm_extract_epi32(second, 2));
                put(r7, _mm_extract_epi32(second, 3));
            } else {
                uint8_t last[32];
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), pixels);
                for (int r = 0; r < 8; ++r) std::memcpy(row[r] + at, last + 4 * r, 3);
            }
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
        }
    }
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Sixteen pixels at a time: each pixel's alpha spread over its three bytes
// by a shuffle, then Weighted in 16-bit lanes.
__attribute__((target("avx2"))) size_t WeightPixelsAvx2(const uint8_t* bgr, const uint8_t* alpha, size_t count,
                                                         uint8_t* out) {
    const __m128i spread[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                               _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                               _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
    const __m256i round = _mm256_set1_epi16(128);
    size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
        for (int k = 0; k < 3; ++k) {
            const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x + 16 * k)));
            const __m256i w = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(a, spread[k]));
            const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, w), round);
            const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * k), bytes);
        }
    }
    return x;
}
#endif

void WeightPixels(const uint8_t* bgr, const uint8_t* alpha, size_t count, uint8_t* out) {
    size_t x = 0;
#ifdef PM_HAVE_X86_KERNELS
    if (HaveAvx2()) x = WeightPixelsAvx2(bgr, alpha, count, out);
#endif
    for (; x < count; ++x)
        for (int c = 0; c < 3; ++c) out[3 * x + c] = Weighted(bgr[3 * x + c], alpha[x]);
}

// The horizontal pass of one block of up to kBlockRows rows (rows[r] for
// r < count; the rest repeat the last row and are dropped).
template <int Channels>
class TRowBlock {
public:
    static constexpr int kLanes = 2 * Channels * kBlockRows; // 16-bit lanes per pair

    explicit TRowBlock(const TPairAxis& axis)
        : a_(axis), laneStore_(size_t(axis.Positions / 2) * kLanes + kLanes + kAlign / sizeof(int16_t)),
          quotients_(size_t(axis.To) * kLanes / 2 + 8), rowBytes_(size_t(axis.From) * Channels) {
        const auto at = reinterpret_cast<uintptr_t>(laneStore_.data());
        lanes_ = laneStore_.data() + ((kAlign - at % kAlign) % kAlign) / sizeof(int16_t);
    }

    void Run(const uint8_t* const* rows, int32_t count, uint8_t* const* out) {
        Lay(rows, count);
        const int32_t pairs = a_.Pairs;
        constexpr int kOut = kLanes / 2;
        const bool multiply = !a_.Reciprocal.empty();
        const float* divisor = multiply ? a_.Reciprocal.data() : a_.Divisor.data();
        auto each = [&](auto sample) {
            for (int32_t i = 0; i < a_.To; ++i)
                sample(lanes_ + size_t(a_.Start[size_t(i)]) * kLanes,
                       a_.Weights.data() + size_t(i) * size_t(pairs), pairs, divisor[size_t(i)],
                       quotients_.data() + size_t(i) * kOut);
        };
#ifdef PM_HAVE_X86_KERNELS
        if constexpr (kLanes == 48) {
            if (HaveAvx2()) {
                const bool direct = count == kBlockRows;
                auto kernel = multiply ? (direct ? SampleColourAvx2<true, true> : SampleColourAvx2<true, false>)
                                       : (direct ? SampleColourAvx2<false, true> : SampleColourAvx2<false, false>);
                kernel(lanes_, a_.Start.data(), a_.Weights.data(), pairs, a_.Used.data(), divisor, a_.To,
                       quotients_.data(), out);
                if (direct) return;
            } else {
                multiply ? each(SampleSse2<kLanes, true>) : each(SampleSse2<kLanes, false>);
            }
        } else if constexpr (kLanes % 16 == 0) {
            if (HaveAvx2())
                multiply ? each(SampleAvx2<kLanes, true>) : each(SampleAvx2<kLanes, false>);
            else
                multiply ? each(SampleSse2<kLanes, true>) : each(SampleSse2<kLanes, false>);
        } else {
            multiply ? each(SampleSse2<kLanes, true>) : each(SampleSse2<kLanes, false>);
        }
#else
        multiply ? each(SamplePortable<kLanes, true>) : each(SamplePortable<kLanes, false>);
#endif
        for (int32_t r = 0; r < count; ++r) {
            uint8_t* d = out[r];
            const uint8_t* q = quotients_.data() + size_t(r) * Channels;
            int32_t i = 0;
            if constexpr (Channels == 3) {
                // Four bytes at a time; the fourth is overwritten by the next
                // pixel, so the last pixel of the row goes byte by byte.
                for (; i + 1 < a_.To; ++i, d += 3, q += kOut) std::memcpy(d, q, 4);
            }
            for (; i < a_.To; ++i, d += Channels, q += kOut)
                for (int c = 0; c < Channels; ++c) d[c] = q[c];
        }
    }

private:
    // Pair k, row r, channel c, parity e at k*kLanes + Combo(r, c)*2 + e.
    // Plainly Combo = r*Channels + c; the colour kernel of AVX2 takes the
    // 24 (row, channel) combinations of a pair as three registers whose low
    // halves hold rows 0-3 and high halves rows 4-7 (ColourCombo), so that
    // its packs give each half's twelve bytes in order, without crossing
    // halves.
    static constexpr int ColourCombo(int r, int c) {
        const int t = (r % 4) * 3 + c; // 0..11 within the half
        return (t / 4) * 8 + (r / 4) * 4 + t % 4;
    }

    void Lay(const uint8_t* const* rows, int32_t count) {
        const uint8_t* block[kBlockRows];
        for (int32_t r = 0; r < kBlockRows; ++r) block[r] = rows[std::min(r, count - 1)];
#ifdef PM_HAVE_X86_KERNELS
        if constexpr (Channels == 3) {
            if (HaveAvx2()) {
                LayColourAvx2(block);
                return;
            }
        }
#endif
        const int32_t pairCount = a_.Positions / 2;
        for (int32_t k = 0; k < pairCount; ++k) LayPair<false>(block, k);
    }

    template <bool Grouped>
    void LayPair(const uint8_t* const* block, int32_t k) {
        const int32_t* column = a_.Column.data();
        int16_t* to = lanes_ + size_t(k) * kLanes;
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

#ifdef PM_HAVE_X86_KERNELS
    // Eight bytes of each of four rows (two pixels and two spare bytes):
    // rows a, b in the low half, c, d in the high one.
    __attribute__((target("avx2"), always_inline)) static __m256i LoadFourRows(const uint8_t* a, const uint8_t* b,
                                                                                  const uint8_t* c, const uint8_t* d) {
        const __m128i low = _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                         reinterpret_cast<const double*>(b)));
        const __m128i high = _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c))),
                         reinterpret_cast<const double*>(d)));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }

    // Two neighbouring source pixels (in either order) of all eight rows
    // become the pair's three registers of lanes (ColourCombo): each
    // register's combinations come from two neighbouring rows in each half
    // (rows 0,1 | 4,5, then 1,2 | 5,6, then 2,3 | 6,7), so one shuffle makes
    // it, and it goes out as one aligned store.
    __attribute__((target("avx2"))) void LayColourAvx2(const uint8_t* const* block) {
        // For the two rows of a half: first row's bytes 0-7, second's 8-15;
        // pixel p0 at +0 and p1 at +3 (forward) or the other way round.
        const __m256i forward0 = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 8, -1, 11, -1));
        const __m256i forward1 = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(1, -1, 4, -1, 2, -1, 5, -1, 8, -1, 11, -1, 9, -1, 12, -1));
        const __m256i forward2 = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 9, -1, 12, -1, 10, -1, 13, -1));
        const __m256i backward0 = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(3, -1, 0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 11, -1, 8, -1));
        const __m256i backward1 = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(4, -1, 1, -1, 5, -1, 2, -1, 11, -1, 8, -1, 12, -1, 9, -1));
        const __m256i backward2 = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(5, -1, 2, -1, 11, -1, 8, -1, 12, -1, 9, -1, 13, -1, 10, -1));
        const int32_t* column = a_.Column.data();
        const int32_t pairCount = a_.Positions / 2;
        // In registers: the vector stores may alias anything, so the
        // compiler would otherwise reload every row pointer after each.
        static_assert(kBlockRows == 8);
        const uint8_t* const b0 = block[0], *const b1 = block[1], *const b2 = block[2], *const b3 = block[3];
        const uint8_t* const b4 = block[4], *const b5 = block[5], *const b6 = block[6], *const b7 = block[7];
        for (int32_t k = 0; k < pairCount; ++k) {
            const int32_t c0 = column[2 * k], c1 = column[2 * k + 1];
            const bool up = c1 == c0 + 1, down = c1 == c0 - 1;
            const size_t from = size_t(std::min(c0, c1)) * 3;
            if ((!up && !down) || from + 8 > rowBytes_) {
                LayPair<true>(block, k);
                continue;
            }
            const __m256i rows01 = LoadFourRows(b0 + from, b1 + from, b4 + from, b5 + from);
            const __m256i rows23 = LoadFourRows(b2 + from, b3 + from, b6 + from, b7 + from);
            const __m256i rows12 = _mm256_alignr_epi8(rows23, rows01, 8);
            auto* to = reinterpret_cast<__m256i*>(lanes_ + size_t(k) * kLanes);
            _mm256_store_si256(to, _mm256_shuffle_epi8(rows01, up ? forward0 : backward0));
            _mm256_store_si256(to + 1, _mm256_shuffle_epi8(rows12, up ? forward1 : backward1));
            _mm256_store_si256(to + 2, _mm256_shuffle_epi8(rows23, up ? forward2 : backward2));
        }
    }
#endif

    const TPairAxis& a_;
    // Pairs start on 32-byte boundaries (a pair is 96 bytes for colour).
    static constexpr size_t kAlign = 32;
    std::vector<int16_t> laneStore_;
    int16_t* lanes_;
    std::vector<uint8_t> quotients_;
    size_t rowBytes_;
};

// alpha (only with Channels 3): the colours are weighted by it on the way in.
template <int Channels>
void ResampleRows(const TAxis& a, const uint8_t* src, uint8_t* dst, int32_t rows, const uint8_t* alpha = nullptr) {
    if (!FitsPairs(a)) {
        ResampleRowsWide<Channels>(a, src, dst, rows, alpha);
        return;
    }
    const TPairAxis pairs = BuildPairs(a, false);
    const size_t srcStride = size_t(a.From) * Channels;
    const size_t dstStride = size_t(a.To) * Channels;
    const int64_t blocks = (int64_t(rows) + kBlockRows - 1) / kBlockRows;
    ParallelFor(blocks, [&](int64_t b0, int64_t b1) {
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

// Vertical pass: each destination row is a weighted sum of whole source rows,
// one weight per tap, accumulated in 32-bit integers (16-bit operands, so the
// multiply vectorises as a widening one).
PM_VECTOR_CLONES void AddWeightedRow(int32_t* acc, const uint8_t* row, int16_t w, size_t count) {
    for (size_t x = 0; x < count; ++x) acc[x] += int32_t(w) * int32_t(int16_t(row[x]));
}

// Merged taps of extreme reductions (many folded positions on one border row)
// can outgrow 16 bits.
void AddWeightedRowWide(int32_t* acc, const uint8_t* row, int32_t w, size_t count) {
    for (size_t x = 0; x < count; ++x) acc[x] += w * int32_t(row[x]);
}

// The column pass for lines that arrive one at a time, each position exactly
// once, in increasing (or, descending, decreasing) order; every output line is
// handed on as soon as the last line it needs has come. Both forms give the
// sums of ResampleColumns, so the same quotients.
class TLinePass {
public:
    using TEmit = std::function<void(int32_t output, const uint8_t* line)>;
    virtual ~TLinePass() = default;
    virtual void Add(int32_t position, const uint8_t* line) = 0;
    // Where the line of position may be written in place, to be announced
    // with Arrived instead of Add; nullptr where the pass has no such room.
    // Up to kBlockRows lines may be written before the first is announced.
    virtual uint8_t* LineAt(int32_t /*position*/) { return nullptr; }
    virtual void Arrived(int32_t /*position*/) {}
    // Where output line i may be computed in place (then handed to the
    // emitter there); a pass that computes in its own room ignores it.
    using TTarget = std::function<uint8_t*(int32_t output)>;
    virtual void ComputeInto(TTarget /*target*/) {}
    // Hands on the outputs that have no tap at all.
    virtual void Finish() = 0;
};

// Every output line sums its taps in its own accumulator, which exists only
// from its first tap to its last. Serves any weights, also those beyond 16 bits.
class TStreamedTaps final : public TLinePass {
public:

    TStreamedTaps(const TAxis& a, size_t lineBytes, bool descending, TEmit emit)
        : a_(a), lineBytes_(lineBytes), emit_(std::move(emit)), slotOf_(size_t(a.To), -1),
          done_(size_t(a.To), false), line_(lineBytes) {
        const size_t n = size_t(a.From);
        std::vector<int32_t> count(n + 1, 0), closing(n + 1, 0);
        std::vector<int32_t> last(size_t(a.To), -1);
        for (int32_t i = 0; i < a.To; ++i)
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const int32_t src = a.Taps[size_t(k)].Source;
                ++count[size_t(src)];
                int32_t& l = last[size_t(i)];
                if (l < 0 || (descending ? src < l : src > l)) l = src;
            }
        for (int32_t i = 0; i < a.To; ++i)
            if (last[size_t(i)] >= 0) ++closing[size_t(last[size_t(i)])];
        Offsets(count, byPosBegin_);
        Offsets(closing, closeBegin_);
        byPos_.resize(size_t(byPosBegin_.back()));
        close_.resize(size_t(closeBegin_.back()));
        std::vector<int32_t> fill(byPosBegin_.begin(), byPosBegin_.end() - 1);
        std::vector<int32_t> fillClose(closeBegin_.begin(), closeBegin_.end() - 1);
        for (int32_t i = 0; i < a.To; ++i) {
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const TTap& t = a.Taps[size_t(k)];
                byPos_[size_t(fill[size_t(t.Source)]++)] = {i, t.Weight};
            }
            if (last[size_t(i)] >= 0) close_[size_t(fillClose[size_t(last[size_t(i)])]++)] = i;
        }
    }

    void Add(int32_t position, const uint8_t* line) override {
        for (int32_t k = byPosBegin_[size_t(position)]; k < byPosBegin_[size_t(position) + 1]; ++k) {
            const TTap& t = byPos_[size_t(k)];
            int32_t* acc = Slot(t.Source);
            if (t.Weight >= -32768 && t.Weight <= 32767)
                AddWeightedRow(acc, line, int16_t(t.Weight), lineBytes_);
            else
                AddWeightedRowWide(acc, line, t.Weight, lineBytes_);
        }
        for (int32_t k = closeBegin_[size_t(position)]; k < closeBegin_[size_t(position) + 1]; ++k) {
            const int32_t i = close_[size_t(k)];
            const int32_t slot = slotOf_[size_t(i)];
            Emit(i, slots_[size_t(slot)].data());
            slotOf_[size_t(i)] = -1;
            free_.push_back(slot);
        }
    }

    // Outputs without any tap (their weights cancelled out) are sums of 0.
    void Finish() override {
        std::vector<int32_t> zero(lineBytes_, 0);
        for (int32_t i = 0; i < a_.To; ++i)
            if (!done_[size_t(i)]) Emit(i, zero.data());
    }

private:
    static void Offsets(const std::vector<int32_t>& count, std::vector<int32_t>& begin) {
        begin.assign(count.size() + 1, 0);
        for (size_t p = 0; p < count.size(); ++p) begin[p + 1] = begin[p] + count[p];
    }

    int32_t* Slot(int32_t output) {
        int32_t& slot = slotOf_[size_t(output)];
        if (slot < 0) {
            if (free_.empty()) {
                slots_.emplace_back(lineBytes_);
                slot = int32_t(slots_.size()) - 1;
            } else {
                slot = free_.back();
                free_.pop_back();
            }
            std::fill(slots_[size_t(slot)].begin(), slots_[size_t(slot)].end(), 0);
        }
        return slots_[size_t(slot)].data();
    }

    void Emit(int32_t i, const int32_t* sums) {
        DivideRow<float>(sums, float(a_.Divisor[size_t(i)]), line_.data(), lineBytes_);
        done_[size_t(i)] = true;
        emit_(i, line_.data());
    }

    const TAxis& a_;
    size_t lineBytes_;
    TEmit emit_;
    std::vector<int32_t> byPosBegin_, closeBegin_, close_;
    std::vector<TTap> byPos_; // per position: (output, weight)
    std::vector<int32_t> slotOf_;
    std::vector<bool> done_;
    std::vector<std::vector<int32_t>> slots_;
    std::vector<int32_t> free_;
    std::vector<uint8_t> line_;
};

// The weighted sum of whole lines for one output line, taps taken two at a
// time (pair k: lines[2k] and lines[2k+1], packed weights as in TPairAxis),
// accumulated in registers; divisor is the reciprocal where multiply is set.
inline uint8_t QuotientByte(int32_t sum, float divisor, bool multiply) {
    return uint8_t(std::clamp(int32_t(multiply ? float(sum) * divisor : float(sum) / divisor), 0, 255));
}

void SumLinesPortable(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, bool multiply,
                      uint8_t* out, size_t from, size_t count) {
    for (size_t x = from; x < count; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < pairs; ++k)
            sum += int32_t(lines[2 * k][x]) * int16_t(uint32_t(w[k]) & 0xFFFF) +
                   int32_t(lines[2 * k + 1][x]) * int16_t(uint32_t(w[k]) >> 16);
        out[x] = QuotientByte(sum, divisor, multiply);
    }
}

#ifdef PM_HAVE_X86_KERNELS
// Bytes of two lines interleaved and widened to 16 bits meet the weight pair
// in one pmaddwd; the unpacks work within 128-bit halves, and the packs at
// the end undo exactly that order.
template <bool Multiply>
__attribute__((target("avx2"))) void SumLinesAvx2(const uint8_t* const* lines, const int32_t* w, int32_t pairs,
                                                   float divisor, uint8_t* out, size_t count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256 d = _mm256_set1_ps(divisor);
    size_t x = 0;
    for (; x + 32 <= count; x += 32) {
        __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int32_t k = 0; k < pairs; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * k] + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * k + 1] + x));
            const __m256i wk = _mm256_set1_epi32(w[k]);
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
        }
        const __m256i q01 = _mm256_packs_epi32(QuotientAvx2<Multiply>(acc0, d), QuotientAvx2<Multiply>(acc1, d));
        const __m256i q23 = _mm256_packs_epi32(QuotientAvx2<Multiply>(acc2, d), QuotientAvx2<Multiply>(acc3, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(q01, q23));
    }
    SumLinesPortable(lines, w, pairs, divisor, Multiply, out, x, count);
}

template <bool Multiply>
void SumLinesSse2(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, uint8_t* out,
                  size_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 d = _mm_set1_ps(divisor);
    size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int32_t k = 0; k < pairs; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * k] + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * k + 1] + x));
            const __m128i wk = _mm_set1_epi32(w[k]);
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wk));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wk));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wk));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wk));
        }
        auto quotient = [&](__m128i acc) {
            const __m128 f = _mm_cvtepi32_ps(acc);
            return _mm_cvttps_epi32(Multiply ? _mm_mul_ps(f, d) : _mm_div_ps(f, d));
        };
        const __m128i q01 = _mm_packs_epi32(quotient(acc0), quotient(acc1));
        const __m128i q23 = _mm_packs_epi32(quotient(acc2), quotient(acc3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q01, q23));
    }
    SumLinesPortable(lines, w, pairs, divisor, Multiply, out, x, count);
}
#endif

// The merged taps of every output line of a column pass as pairs of lines
// with packed 16-bit weights, for the register kernels above.
class TLinePairs {
public:
    static bool Fits(const TAxis& a) {
        if (a.WideSums) return false;
        for (const TTap& t : a.Taps)
            if (t.Weight < -32768 || t.Weight > 32767) return false;
        return true;
    }

    explicit TLinePairs(const TAxis& a) {
        begin_.assign(size_t(a.To) + 1, 0);
        for (int32_t i = 0; i < a.To; ++i)
            begin_[size_t(i) + 1] = begin_[size_t(i)] + (a.TapBegin[size_t(i) + 1] - a.TapBegin[size_t(i)] + 1) / 2;
        weights_.resize(size_t(begin_.back()));
        sources_.resize(2 * size_t(begin_.back()));
        divisor_.resize(size_t(a.To));
        multiply_.resize(size_t(a.To));
        for (int32_t i = 0; i < a.To; ++i) {
            const int32_t first = a.TapBegin[size_t(i)], taps = a.TapBegin[size_t(i) + 1] - first;
            for (int32_t k = 0; k < begin_[size_t(i) + 1] - begin_[size_t(i)]; ++k) {
                const TTap& t0 = a.Taps[size_t(first) + 2 * size_t(k)];
                // An odd tap count pads with the first line and weight 0.
                const TTap t1 = 2 * k + 1 < taps ? a.Taps[size_t(first) + 2 * size_t(k) + 1] : TTap{t0.Source, 0};
                const size_t at = size_t(begin_[size_t(i)]) + size_t(k);
                weights_[at] = int32_t(uint32_t(uint16_t(int16_t(t0.Weight))) |
                                       (uint32_t(uint16_t(int16_t(t1.Weight))) << 16));
                sources_[2 * at] = t0.Source;
                sources_[2 * at + 1] = t1.Source;
            }
            const float r = ExactReciprocal(a.Divisor[size_t(i)]);
            multiply_[size_t(i)] = r != 0.0f;
            divisor_[size_t(i)] = r != 0.0f ? r : float(a.Divisor[size_t(i)]);
        }
    }

    // Output line i (count bytes) into out, reading source line s at line(s);
    // lines is scratch room for the line pointers.
    template <typename TLine>
    void Sum(int32_t i, TLine&& line, std::vector<const uint8_t*>& lines, uint8_t* out, size_t count) const {
        const int32_t pairs = begin_[size_t(i) + 1] - begin_[size_t(i)];
        lines.resize(2 * size_t(pairs));
        const int32_t* sources = sources_.data() + 2 * size_t(begin_[size_t(i)]);
        for (size_t t = 0; t < lines.size(); ++t) lines[t] = line(sources[t]);
        const int32_t* w = weights_.data() + begin_[size_t(i)];
        const float divisor = divisor_[size_t(i)];
        const bool multiply = multiply_[size_t(i)];
#ifdef PM_HAVE_X86_KERNELS
        if (HaveAvx2()) {
            if (multiply)
                SumLinesAvx2<true>(lines.data(), w, pairs, divisor, out, count);
            else
                SumLinesAvx2<false>(lines.data(), w, pairs, divisor, out, count);
        } else if (multiply) {
            SumLinesSse2<true>(lines.data(), w, pairs, divisor, out, count);
        } else {
            SumLinesSse2<false>(lines.data(), w, pairs, divisor, out, count);
        }
#else
        SumLinesPortable(lines.data(), w, pairs, divisor, multiply, out, 0, count);
#endif
    }

private:
    std::vector<int32_t> begin_;   // To + 1 offsets into weights_ (pairs)
    std::vector<int32_t> weights_; // packed pairs
    std::vector<int32_t> sources_; // two per pair
    std::vector<float> divisor_;
    std::vector<bool> multiply_;
};

template <typename F>
void ResampleColumns(const TAxis& a, const uint8_t* src, uint8_t* dst, size_t rowBytes) {
    const int64_t tapsPerRow = std::max<int64_t>(1, int64_t(a.Taps.size()) / std::max(1, a.To));
    if (TLinePairs::Fits(a)) {
        const TLinePairs pairs(a);
        ParallelFor(a.To, [&](int64_t i0, int64_t i1) {
            std::vector<const uint8_t*> lines;
            for (int64_t i = i0; i < i1; ++i)
                pairs.Sum(int32_t(i), [&](int32_t source) { return src + size_t(source) * rowBytes; }, lines,
                          dst + size_t(i) * rowBytes, rowBytes);
        }, RowGrain(int64_t(rowBytes) * tapsPerRow));
        return;
    }
    ParallelFor(a.To, [&](int64_t i0, int64_t i1) {
        std::vector<int32_t> sums(rowBytes);
        for (int64_t i = i0; i < i1; ++i) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const TTap& tap = a.Taps[size_t(k)];
                const uint8_t* row = src + size_t(tap.Source) * rowBytes;
                if (tap.Weight >= -32768 && tap.Weight <= 32767)
                    AddWeightedRow(sums.data(), row, int16_t(tap.Weight), rowBytes);
                else
                    AddWeightedRowWide(sums.data(), row, tap.Weight, rowBytes);
            }
            DivideRow<F>(sums.data(), F(a.Divisor[size_t(i)]), dst + size_t(i) * rowBytes, rowBytes);
        }
    }, RowGrain(int64_t(rowBytes) * tapsPerRow));
}

// Resamples one plane of Channels interleaved bytes per pixel. A pass whose
// size does not change is skipped: at scale 1 every tap but the centre one
// rounds to weight 0, so that pass would reproduce its input exactly.
// alpha: as for ResampleRows; the result then holds weighted colours.
template <int Channels>
std::vector<uint8_t> ResamplePlane(const std::vector<uint8_t>& src, int32_t sh, int32_t dw, int32_t dh,
                                   const TAxis* across, const TAxis* down, const uint8_t* alpha = nullptr) {
    const size_t rowBytes = size_t(dw) * Channels;
    if (!down) {
        std::vector<uint8_t> out;
        SizePlane(out, rowBytes * size_t(sh));
        ResampleRows<Channels>(*across, src.data(), out.data(), sh, alpha);
        return out;
    }
    // The intermediate is left uninitialised: the threads of the first pass
    // write every byte (and touch its pages in parallel).
    std::unique_ptr<uint8_t[]> mid;
    const uint8_t* rows = src.data();
    if (across) {
        mid.reset(new uint8_t[rowBytes * size_t(sh)]);
        AdviseHugePages(mid.get(), rowBytes * size_t(sh));
        ResampleRows<Channels>(*across, src.data(), mid.get(), sh, alpha);
        rows = mid.get();
    } else if (alpha) {
        // Only the height changes: the weighted colours whole, for the column pass.
        mid.reset(new uint8_t[rowBytes * size_t(sh)]);
        const size_t width = size_t(dw);
        ParallelFor(sh, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* from = src.data() + size_t(y) * rowBytes;
                uint8_t* to = mid.get() + size_t(y) * rowBytes;
                if (!WeightRow(from, alpha + size_t(y) * width, width, to)) std::memcpy(to, from, rowBytes);
            }
        }, 16);
        rows = mid.get();
    }
    std::vector<uint8_t> out;
    SizePlane(out, rowBytes * size_t(dh));
    if (down->WideSums)
        ResampleColumns<double>(*down, rows, out.data(), rowBytes);
    else
        ResampleColumns<float>(*down, rows, out.data(), rowBytes);
    return out;
}

// The column pass that keeps the last lines themselves, in a ring, instead of
// running sums: an output line is computed in one go when its last line has
// come, all its taps added in registers, so no accumulator goes through
// memory once per tap. Needs every merged weight within 16 bits and a window
// of lines that stays small.
class TRowRing final : public TLinePass {
public:
    // Lines kept beyond the widest window, so that a whole block of lines can
    // be written into the ring before the first of them is announced.
    static constexpr int32_t kSlack = kBlockRows;

    static bool Fits(const TAxis& a, size_t lineBytes) {
        if (!TLinePairs::Fits(a)) return false;
        const int64_t window = Window(a);
        return window <= 4096 && uint64_t(window + kSlack) * lineBytes <= (uint64_t(64) << 20);
    }

    TRowRing(const TAxis& a, size_t lineBytes, bool descending, TEmit emit)
        : lineBytes_(lineBytes), emit_(std::move(emit)), pairs_(a), done_(size_t(a.To), false), line_(lineBytes + 32) {
        capacity_ = Window(a) + kSlack;
        ring_.reset(new uint8_t[size_t(capacity_) * lineBytes]);
        std::vector<int32_t> closing(size_t(a.From) + 1, 0), closer(size_t(a.To), -1);
        for (int32_t i = 0; i < a.To; ++i) {
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const int32_t src = a.Taps[size_t(k)].Source;
                int32_t& c = closer[size_t(i)];
                if (c < 0 || (descending ? src < c : src > c)) c = src;
            }
            if (closer[size_t(i)] >= 0) ++closing[size_t(closer[size_t(i)])];
        }
        closeBegin_.assign(closing.size() + 1, 0);
        for (size_t p = 0; p < closing.size(); ++p) closeBegin_[p + 1] = closeBegin_[p] + closing[p];
        close_.resize(size_t(closeBegin_.back()));
        std::vector<int32_t> fill(closeBegin_.begin(), closeBegin_.end() - 1);
        for (int32_t i = 0; i < a.To; ++i)
            if (closer[size_t(i)] >= 0) close_[size_t(fill[size_t(closer[size_t(i)])]++)] = i;
    }

    uint8_t* LineAt(int32_t position) override { return ring_.get() + size_t(position % capacity_) * lineBytes_; }

    void Arrived(int32_t position) override {
        for (int32_t k = closeBegin_[size_t(position)]; k < closeBegin_[size_t(position) + 1]; ++k) {
            const int32_t i = close_[size_t(k)];
            uint8_t* to = target_ ? target_(i) : line_.data();
            pairs_.Sum(i, [this](int32_t source) { return LineAt(source); }, lines_, to, lineBytes_);
            done_[size_t(i)] = true;
            emit_(i, to);
        }
    }

    void ComputeInto(TTarget target) override { target_ = std::move(target); }

    void Add(int32_t position, const uint8_t* line) override {
        std::memcpy(LineAt(position), line, lineBytes_);
        Arrived(position);
    }

    void Finish() override {
        std::fill(line_.begin(), line_.end(), 0);
        for (size_t i = 0; i < done_.size(); ++i)
            if (!done_[i]) emit_(int32_t(i), line_.data());
    }

private:
    // The most consecutive positions one output reads, mirrored taps included.
    static int64_t Window(const TAxis& a) {
        int64_t window = 1;
        for (int32_t i = 0; i < a.To; ++i) {
            int32_t lo = a.From, hi = -1;
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                lo = std::min(lo, a.Taps[size_t(k)].Source);
                hi = std::max(hi, a.Taps[size_t(k)].Source);
            }
            if (hi >= lo) window = std::max<int64_t>(window, int64_t(hi) - lo + 1);
        }
        return window;
    }

    size_t lineBytes_;
    TEmit emit_;
    TTarget target_;
    int32_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    TLinePairs pairs_;
    std::vector<int32_t> closeBegin_, close_;
    std::vector<bool> done_;
    std::vector<const uint8_t*> lines_;
    std::vector<uint8_t> line_;
};

// The column pass for a plane streamed line by line.
std::unique_ptr<TLinePass> MakeLinePass(const TAxis& a, size_t lineBytes, bool descending, TLinePass::TEmit emit) {
    if (TRowRing::Fits(a, lineBytes)) return std::make_unique<TRowRing>(a, lineBytes, descending, std::move(emit));
    return std::make_unique<TStreamedTaps>(a, lineBytes, descending, std::move(emit));
}

bool SwapsAxes(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

// One plane (colour or alpha) of a TScaleStream.
template <int C>
class TPlaneStream {
public:
    TPlaneStream(int32_t sw, int32_t sh, int32_t orientation, int32_t dw, int32_t dh, const TAxis* across,
                 const TAxis* down, uint8_t* out)
        : sw_(sw), sh_(sh), dw_(dw), dh_(dh), swap_(SwapsAxes(orientation)), out_(out) {
        std::fill(std::begin(blockRow_), std::end(blockRow_), 0);
        const int32_t o = orientation;
        // Upright x runs along stored rows (no swap) or stored columns (swap),
        // upright y the other way; either may run backwards.
        flipAcross_ = o == 2 || o == 3 || o == 6 || o == 7;
        flipDown_ = o == 3 || o == 4 || o == 7 || o == 8;
        if (!swap_) {
            if (across) {
                pairs_ = BuildPairs(*across, flipAcross_);
                block_ = std::make_unique<TRowBlock<C>>(pairs_);
                blockIn_.resize(size_t(kBlockRows) * size_t(sw) * C);
                blockOut_.resize(size_t(kBlockRows) * size_t(dw) * C);
            } else {
                line_.resize(size_t(sw) * C);
            }
            if (down) {
                columns_ = MakeLinePass(*down, size_t(dw) * C, flipDown_, [this](int32_t j, const uint8_t* line) {
                    uint8_t* to = out_ + size_t(j) * size_t(dw_) * C;
                    if (line != to) std::memcpy(to, line, size_t(dw_) * C);
                    if (final_) final_(j);
                });
                columns_->ComputeInto([this](int32_t j) { return out_ + size_t(j) * size_t(dw_) * C; });
            }
        } else {
            // Stored row sy is upright column fx(sy); the upright horizontal
            // pass is a column pass over stored rows, giving one upright
            // column (as a line of sw samples) at a time; the upright
            // vertical pass then runs along that line.
            if (across)
                columns_ = MakeLinePass(*across, size_t(sw) * C, flipAcross_,
                                        [this](int32_t i, const uint8_t* line) { Column(i, line); });
            if (down) {
                pairs_ = BuildPairs(*down, flipDown_);
                block_ = std::make_unique<TRowBlock<C>>(pairs_);
                blockIn_.resize(size_t(kBlockRows) * size_t(sw) * C);
                blockOut_.resize(size_t(kBlockRows) * size_t(dh) * C);
            } else {
                line_.resize(size_t(sw) * C);
            }
        }
    }

    // count rows, packed; stored rows seen so far: seen.
    void Add(const uint8_t* rows, int32_t count, int32_t seen) {
        const size_t stride = size_t(sw_) * C;
        for (int32_t r = 0; r < count; ++r) {
            const int32_t sy = seen + r;
            const uint8_t* row = rows + size_t(r) * stride;
            if (swap_) {
                const int32_t x = flipAcross_ ? sh_ - 1 - sy : sy;
                if (columns_)
                    columns_->Add(x, row);
                else
                    Column(x, row);
                continue;
            }
            if (!block_) {
                Reverse(row, line_.data(), sw_, flipAcross_);
                Across(sy, line_.data());
                continue;
            }
            if (pending_ == 0 && count - r >= kBlockRows) {
                // A whole block at hand is read where it lies.
                const uint8_t* in[kBlockRows];
                for (int32_t k = 0; k < kBlockRows; ++k) {
                    in[k] = row + size_t(k) * stride;
                    blockRow_[k] = sy + k;
                }
                RunRows(in, kBlockRows);
                r += kBlockRows - 1;
                continue;
            }
            std::memcpy(blockIn_.data() + size_t(pending_) * stride, row, stride);
            blockRow_[pending_++] = sy;
            if (pending_ == kBlockRows) RunRows();
        }
    }

    // Told each output row that is final (only without swap).
    void OnFinalRow(std::function<void(int32_t)> final) { final_ = std::move(final); }

    void Finish() {
        if (swap_) {
            if (columns_) columns_->Finish();
            RunColumns();
        } else {
            RunRows();
            if (columns_) columns_->Finish();
        }
    }

private:
    static void Reverse(const uint8_t* from, uint8_t* to, int32_t n, bool flip) {
        if (!flip) {
            std::memcpy(to, from, size_t(n) * C);
            return;
        }
        for (int32_t x = 0; x < n; ++x) std::memcpy(to + size_t(x) * C, from + size_t(n - 1 - x) * C, C);
    }

    // No swap: the horizontal pass of the pending stored rows.
    void RunRows() {
        if (pending_ == 0) return;
        const uint8_t* in[kBlockRows] = {};
        for (int32_t r = 0; r < pending_; ++r) in[r] = blockIn_.data() + size_t(r) * size_t(sw_) * C;
        RunRows(in, pending_);
        pending_ = 0;
    }

    // The rows of blockRow_[0 .. count-1], read from in; the results go
    // straight into the column pass's own lines where it has room for them.
    void RunRows(const uint8_t* const* in, int32_t count) {
        uint8_t* res[kBlockRows] = {};
        bool placed[kBlockRows] = {};
        for (int32_t r = 0; r < count; ++r) {
            const int32_t y = flipDown_ ? sh_ - 1 - blockRow_[r] : blockRow_[r];
            res[r] = columns_ ? columns_->LineAt(y) : nullptr;
            placed[r] = res[r] != nullptr;
            if (!placed[r]) res[r] = blockOut_.data() + size_t(r) * size_t(dw_) * C;
        }
        block_->Run(in, count, res);
        for (int32_t r = 0; r < count; ++r) {
            if (placed[r])
                columns_->Arrived(flipDown_ ? sh_ - 1 - blockRow_[r] : blockRow_[r]);
            else
                Across(blockRow_[r], res[r]);
        }
    }

    // No swap: one row of the intermediate, from stored row sy.
    void Across(int32_t sy, const uint8_t* line) {
        const int32_t y = flipDown_ ? sh_ - 1 - sy : sy;
        if (columns_) {
            columns_->Add(y, line);
        } else {
            std::memcpy(out_ + size_t(y) * size_t(dw_) * C, line, size_t(dw_) * C);
            if (final_) final_(y);
        }
    }

    // Swap: upright column i of the intermediate, as a line of sw samples.
    void Column(int32_t i, const uint8_t* line) {
        if (!block_) {
            Reverse(line, line_.data(), sw_, flipDown_);
            Store(i, line_.data());
            return;
        }
        std::memcpy(blockIn_.data() + size_t(pending_) * size_t(sw_) * C, line, size_t(sw_) * C);
        blockRow_[pending_++] = i;
        if (pending_ == kBlockRows) RunColumns();
    }

    void RunColumns() {
        if (pending_ == 0) return;
        const uint8_t* in[kBlockRows];
        uint8_t* res[kBlockRows];
        for (int32_t r = 0; r < pending_; ++r) {
            in[r] = blockIn_.data() + size_t(r) * size_t(sw_) * C;
            res[r] = blockOut_.data() + size_t(r) * size_t(dh_) * C;
        }
        block_->Run(in, pending_, res);
        for (int32_t r = 0; r < pending_; ++r) Store(blockRow_[r], res[r]);
        pending_ = 0;
    }

    // Swap: the finished upright column i (dh samples).
    void Store(int32_t i, const uint8_t* column) {
        uint8_t* to = out_ + size_t(i) * C;
        const size_t stride = size_t(dw_) * C;
        for (int32_t j = 0; j < dh_; ++j, to += stride) std::memcpy(to, column + size_t(j) * C, C);
    }

    int32_t sw_, sh_, dw_, dh_;
    bool swap_, flipAcross_ = false, flipDown_ = false;
    uint8_t* out_;
    TPairAxis pairs_;
    std::unique_ptr<TRowBlock<C>> block_;
    std::unique_ptr<TLinePass> columns_;
    std::vector<uint8_t> blockIn_, blockOut_, line_;
    int32_t blockRow_[kBlockRows];
    int32_t pending_ = 0;
    std::function<void(int32_t)> final_;
};

} // namespace

TImage ResampleImage(const TImage& src, int32_t dw, int32_t dh) {
    if (src.Empty() || !ValidImageSize(dw, dh))
        throw Error(Tr("Ungültige Bildabmessungen."),
                    "resample " + std::to_string(src.Width) + "x" + std::to_string(src.Height) + " to " +
                        std::to_string(dw) + "x" + std::to_string(dh));
    const int32_t sw = src.Width, sh = src.Height;
    TImage out;
    out.Width = dw;
    out.Height = dh;
    out.Camera = src.Camera;
    if (dw == sw && dh == sh) {
        CopyPlane(out.Pixels, src.Pixels);
        CopyPlane(out.Alpha, src.Alpha);
        return out;
    }
    TAxis across, down;
    if (dw != sw) across = BuildAxis(sw, dw);
    if (dh != sh) down = BuildAxis(sh, dh);
    const TAxis* a = dw != sw ? &across : nullptr;
    const TAxis* d = dh != sh ? &down : nullptr;
    if (!src.HasAlpha()) {
        out.Pixels = ResamplePlane<3>(src.Pixels, sh, dw, dh, a, d);
        return out;
    }
    out.Pixels = ResamplePlane<3>(src.Pixels, sh, dw, dh, a, d, src.Alpha.data());
    out.Alpha = ResamplePlane<1>(src.Alpha, sh, dw, dh, a, d);
    Unweight(out.Pixels, out.Alpha);
    return out;
}

std::vector<std::vector<std::pair<int32_t, int32_t>>> AxisWeightsForTests(int32_t n, int32_t m) {
    const TAxis a = BuildAxis(n, m);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> all(size_t(a.To));
    for (int32_t i = 0; i < a.To; ++i)
        for (int32_t t = 0; t < a.Span; ++t)
            if (const int32_t w = a.Weights[size_t(i) * size_t(a.Span) + size_t(t)])
                all[size_t(i)].emplace_back(a.First[size_t(i)] + t, w);
    return all;
}

void ScaleToEdge(TImage& image, int32_t edge) {
    const auto [w, h] = FitSize(image.Width, image.Height, edge);
    if (w == image.Width && h == image.Height) return;
    image = ResampleImage(image, w, h);
}

} // namespace pm

namespace pm {

// With more than one processor the scaling runs on a thread of its own while
// the decoder goes on: rows travel in bunches through a short queue (a few
// copies of a bunch at most), so decoding and scaling overlap.
struct TScaleStream::TState {
    struct TBunch {
        std::vector<uint8_t> Bgr, Alpha;
        int32_t Count = 0;
    };
    static constexpr size_t kBunches = 4;

    int32_t Width = 0, Height = 0, Orientation = 1;
    bool Alpha = false;
    int32_t Seen = 0;       // rows handed in
    int32_t Processed = 0;  // rows through the planes (on the worker, if any)
    TAxis Across, Down;
    TImage Out;
    std::unique_ptr<TPlaneStream<3>> Colour;
    std::unique_ptr<TPlaneStream<1>> Opacity;

    std::thread Worker;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TBunch> Queue;  // guarded by Lock
    std::vector<TBunch> Spare; // guarded by Lock
    size_t Bunches = 0;        // guarded by Lock
    bool Closing = false;      // guarded by Lock
    std::exception_ptr Failure; // guarded by Lock
    TBunch Lent;                // decoder's thread only
    bool HasLent = false;
    // Follow: rows of Out final so far, and the next one to hand on.
    TScaledRows* Follower = nullptr;
    std::vector<bool> Final;
    int32_t NextFinal = 0;

    void RowFinal(int32_t y) {
        Final[size_t(y)] = true;
        while (NextFinal < Out.Height && Final[size_t(NextFinal)]) {
            Follower->Row(NextFinal, Out.Pixels.data() + size_t(NextFinal) * size_t(Out.Width) * 3, Out.Width,
                          Out.Height);
            ++NextFinal;
        }
    }

    // The colours weighted by alpha (Process's thread only).
    std::vector<uint8_t> Weighted;

    void Process(const uint8_t* bgr, const uint8_t* alpha, int32_t count) {
        if (Opacity) {
            const size_t pixels = size_t(Width) * size_t(count);
            if (Weighted.size() < pixels * 3) Weighted.resize(pixels * 3);
            if (WeightRow(bgr, alpha, pixels, Weighted.data())) bgr = Weighted.data();
        }
        Colour->Add(bgr, count, Processed);
        if (Opacity) Opacity->Add(alpha, count, Processed);
        Processed += count;
    }

    // The worker: takes bunches until the queue is closed and empty. An
    // exception stays here and is raised again on the decoder's thread.
    void Run() {
        for (;;) {
            TBunch bunch;
            {
                std::unique_lock<std::mutex> guard(Lock);
                Changed.wait(guard, [this] { return !Queue.empty() || Closing; });
                if (Queue.empty()) return;
                bunch = std::move(Queue.front());
                Queue.pop_front();
            }
            bool failed;
            {
                std::lock_guard<std::mutex> guard(Lock);
                failed = Failure != nullptr;
            }
            if (!failed) {
                try {
                    Process(bunch.Bgr.data(), bunch.Alpha.data(), bunch.Count);
                } catch (...) {
                    std::lock_guard<std::mutex> guard(Lock);
                    Failure = std::current_exception();
                }
            }
            {
                std::lock_guard<std::mutex> guard(Lock);
                Spare.push_back(std::move(bunch));
            }
            Changed.notify_all();
        }
    }

    void Stop() {
        if (!Worker.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Closing = true;
        }
        Changed.notify_all();
        Worker.join();
    }

    // A free bunch for the decoder's next rows, waiting while the queue is full.
    TBunch TakeBunch();

    void RaiseFailure() {
        std::exception_ptr failure;
        {
            std::lock_guard<std::mutex> guard(Lock);
            failure = Failure;
        }
        if (failure) std::rethrow_exception(failure);
    }
};

bool TScaleStream::Worthwhile(int32_t storedWidth, int32_t storedHeight, int32_t orientation, int32_t edge) {
    if (!ValidImageSize(storedWidth, storedHeight)) return false;
    const bool swap = SwapsAxes(orientation);
    const int32_t uw = swap ? storedHeight : storedWidth, uh = swap ? storedWidth : storedHeight;
    const auto [dw, dh] = FitSize(uw, uh, edge);
    if (dw == uw && dh == uh) return false;
    if (dw != uw && !SurelyFitsPairs(uw, dw) && !FitsPairs(BuildAxis(uw, dw))) return false;
    if (dh != uh && !SurelyFitsPairs(uh, dh) && !FitsPairs(BuildAxis(uh, dh))) return false;
    return true;
}

TScaleStream::TScaleStream(int32_t storedWidth, int32_t storedHeight, int32_t orientation, bool alpha, int32_t edge)
    : state_(std::make_unique<TState>()) {
    if (orientation < 1 || orientation > 8) orientation = 1;
    TState& s = *state_;
    if (!ValidImageSize(storedWidth, storedHeight))
        throw Error(Tr("Ungültige Bildabmessungen."),
                    "stream " + std::to_string(storedWidth) + "x" + std::to_string(storedHeight));
    const bool swap = SwapsAxes(orientation);
    const int32_t uw = swap ? storedHeight : storedWidth, uh = swap ? storedWidth : storedHeight;
    const auto [dw, dh] = FitSize(uw, uh, edge);
    s.Width = storedWidth;
    s.Height = storedHeight;
    s.Orientation = orientation;
    s.Alpha = alpha;
    if (dw != uw) s.Across = BuildAxis(uw, dw);
    if (dh != uh) s.Down = BuildAxis(uh, dh);
    s.Out.Width = dw;
    s.Out.Height = dh;
    SizePlane(s.Out.Pixels, size_t(dw) * size_t(dh) * 3);
    if (alpha) SizePlane(s.Out.Alpha, size_t(dw) * size_t(dh));
    const TAxis* a = dw != uw ? &s.Across : nullptr;
    const TAxis* d = dh != uh ? &s.Down : nullptr;
    s.Colour = std::make_unique<TPlaneStream<3>>(storedWidth, storedHeight, orientation, dw, dh, a, d,
                                                 s.Out.Pixels.data());
    if (alpha)
        s.Opacity = std::make_unique<TPlaneStream<1>>(storedWidth, storedHeight, orientation, dw, dh, a, d,
                                                      s.Out.Alpha.data());
    if (MaxThreads() > 1) s.Worker = std::thread([&s] { s.Run(); });
}

TScaleStream::~TScaleStream() { state_->Stop(); }

int32_t TScaleStream::RowsSeen() const noexcept { return state_->Seen; }

bool TScaleStream::Follow(TScaledRows* rows) {
    TState& s = *state_;
    if (!rows || s.Seen > 0 || s.Alpha || !s.Worker.joinable() || s.Orientation > 2) return false;
    s.Follower = rows;
    s.Final.assign(size_t(s.Out.Height), false);
    s.Colour->OnFinalRow([&s](int32_t y) { s.RowFinal(y); });
    return true;
}

TScaleStream::TState::TBunch TScaleStream::TState::TakeBunch() {
    TBunch bunch;
    {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [this] { return !Spare.empty() || Bunches < kBunches || Failure; });
        if (!Spare.empty()) {
            bunch = std::move(Spare.back());
            Spare.pop_back();
        } else if (!Failure) {
            ++Bunches;
        }
    }
    RaiseFailure();
    return bunch;
}

uint8_t* TScaleStream::Lend(int32_t count) {
    TState& s = *state_;
    if (!s.Worker.joinable() || count <= 0) return nullptr;
    if (!s.HasLent) {
        s.Lent = s.TakeBunch();
        s.HasLent = true;
    }
    const size_t bytes = size_t(s.Width) * 3 * size_t(count);
    if (s.Lent.Bgr.size() < bytes) s.Lent.Bgr.resize(bytes);
    return s.Lent.Bgr.data();
}

void TScaleStream::AddRows(const uint8_t* bgr, const uint8_t* alpha, int32_t count) {
    TState& s = *state_;
    count = std::min(count, s.Height - s.Seen);
    if (count <= 0) return;
    if (!s.Worker.joinable()) {
        s.Process(bgr, alpha, count);
        s.Seen += count;
        return;
    }
    TState::TBunch bunch;
    if (s.HasLent && bgr == s.Lent.Bgr.data()) {
        bunch = std::move(s.Lent);
        s.HasLent = false;
    } else {
        bunch = s.TakeBunch();
        bunch.Bgr.assign(bgr, bgr + size_t(s.Width) * 3 * size_t(count));
    }
    if (s.Alpha) bunch.Alpha.assign(alpha, alpha + size_t(s.Width) * size_t(count));
    bunch.Count = count;
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        s.Queue.push_back(std::move(bunch));
    }
    s.Changed.notify_all();
    s.Seen += count;
}

TImage TScaleStream::Finish() {
    TState& s = *state_;
    s.Stop();
    s.RaiseFailure();
    if (s.Seen != s.Height || s.Processed != s.Height)
        throw Error(Tr("Ungültige Bildabmessungen."), "stream ended after " + std::to_string(s.Seen) + " of " +
                                                      std::to_string(s.Height) + " rows");
    s.Colour->Finish();
    if (s.Opacity) {
        s.Opacity->Finish();
        Unweight(s.Out.Pixels, s.Out.Alpha);
    }
    return std::move(s.Out);
}

} // namespace pm
