#include "imaging/Resize.Scale.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

TRuns BuildRuns(int32_t m, double s, int shift) {
    TRuns runs;
    runs.Weights.resize(static_cast<size_t>(m));
    runs.First.resize(static_cast<size_t>(m));
    const double unit = std::ldexp(256.0, shift);
    std::atomic<bool> empty{false};
    ParallelFor(m, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const double c = double(i) / s;
            const double r = s < 1.0 ? 3.0 / s : 3.0;
            const int64_t j0 = int64_t(std::floor(c - r));
            const int64_t j1 = int64_t(std::ceil(c + r));
            std::vector<int32_t>& run = runs.Weights[size_t(i)];
            int64_t lead = j0;
            for (int64_t j = j0; j <= j1; ++j) {
                const double l = s < 1.0 ? Lanczos3((c - double(j)) * s) * s : Lanczos3(c - double(j));
                const int32_t w = int32_t(std::nearbyint(l * unit));
                if (run.empty() && w == 0) {
                    lead = j + 1;
                    continue;
                }
                run.push_back(w);
            }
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
// position-major (all rows and channels of one source position side by side), so that one tap adds a contiguous vector of Channels * kBlockRows
// products: no reduction per sample, and a fixed-length inner loop the
// compiler unrolls and vectorises. The lanes hold the integer samples and
// weights as float: every product and partial sum is an integer below 2^24,
// so the arithmetic is the exact integer arithmetic, only faster to vectorise
// than 32-bit integer multiplies on baseline x86-64. Each row's result depends
// on that row only, so neither the blocks nor the thread split change it.
constexpr int32_t kBlockRows = 8;

template <int Lanes, typename F>
inline void AccumulateLanes(const F* w, const F* v, size_t span, F* acc) {
    F sum[Lanes] = {};
    for (size_t t = 0; t < span; ++t, v += Lanes) {
        const F wt = w[t];
        for (int l = 0; l < Lanes; ++l) sum[l] += wt * v[l];
    }
    for (int l = 0; l < Lanes; ++l) acc[l] = sum[l];
}

PM_VECTOR_CLONES void AccumulateColour(const float* w, const float* v, size_t span, float* acc) {
    AccumulateLanes<3 * kBlockRows>(w, v, span, acc);
}
PM_VECTOR_CLONES void AccumulateGrey(const float* w, const float* v, size_t span, float* acc) {
    AccumulateLanes<kBlockRows>(w, v, span, acc);
}

template <int Channels, typename F>
void Accumulate(const F* w, const F* v, size_t span, F* acc) {
    if constexpr (std::is_same_v<F, float>) {
        if constexpr (Channels == 3)
            AccumulateColour(w, v, span, acc);
        else
            AccumulateGrey(w, v, span, acc);
    } else {
        AccumulateLanes<Channels * kBlockRows>(w, v, span, acc);
    }
}

template <int Channels, typename F>
void ResampleRows(const TAxis& a, const uint8_t* src, uint8_t* dst, int32_t rows) {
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
        // One spare element after each line and after the lanes: colour
        // pixels move as 4-element copies whose last element is scratch.
        const size_t lineLength = srcStride + 1;
        std::vector<F> lines(lineLength * kBlockRows);
        std::vector<F> lanes(positions * kLanes + 1);
        std::vector<F> sums(dstStride * kBlockRows);
        F acc[kLanes];
        for (int64_t b = b0; b < b1; ++b) {
            const int32_t y0 = int32_t(b * kBlockRows);
            const int32_t count = std::min(kBlockRows, rows - y0);
            for (int32_t r = 0; r < kBlockRows; ++r) {
                // Rows past the end of the image repeat the last one; their
                // results are computed and dropped.
                const uint8_t* row = src + size_t(y0 + std::min(r, count - 1)) * srcStride;
                F* line = lines.data() + size_t(r) * lineLength;
                for (size_t x = 0; x < srcStride; ++x) line[x] = F(row[x]);
                line[srcStride] = 0;
            }
            // Lanes of one position: row-major, channels innermost. Positions
            // go in increasing order, so the scratch element of each copy is
            // overwritten by the next copy.
            F* to = lanes.data();
            for (size_t p = 0; p < positions; ++p) {
                const size_t from = size_t(a.Source[p]) * Channels;
                for (int32_t r = 0; r < kBlockRows; ++r, to += Channels) {
                    const F* px = lines.data() + size_t(r) * lineLength + from;
                    if constexpr (Channels == 3)
                        std::memcpy(to, px, 4 * sizeof(F));
                    else
                        *to = *px;
                }
            }
            for (int32_t i = 0; i < a.To; ++i) {
                Accumulate<Channels, F>(weights.data() + size_t(i) * span,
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

template <typename F>
void ResampleColumns(const TAxis& a, const uint8_t* src, uint8_t* dst, size_t rowBytes) {
    const int64_t tapsPerRow = std::max<int64_t>(1, int64_t(a.Taps.size()) / std::max(1, a.To));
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
template <int Channels>
std::vector<uint8_t> ResamplePlane(const std::vector<uint8_t>& src, int32_t sh, int32_t dw, int32_t dh,
                                   const TAxis* across, const TAxis* down) {
    const size_t rowBytes = size_t(dw) * Channels;
    if (!down) {
        std::vector<uint8_t> out;
        SizePlane(out, rowBytes * size_t(sh));
        if (across->WideSums)
            ResampleRows<Channels, double>(*across, src.data(), out.data(), sh);
        else
            ResampleRows<Channels, float>(*across, src.data(), out.data(), sh);
        return out;
    }
    // The intermediate is left uninitialised: the threads of the first pass
    // write every byte (and touch its pages in parallel).
    std::unique_ptr<uint8_t[]> mid;
    const uint8_t* rows = src.data();
    if (across) {
        mid.reset(new uint8_t[rowBytes * size_t(sh)]);
        AdviseHugePages(mid.get(), rowBytes * size_t(sh));
        if (across->WideSums)
            ResampleRows<Channels, double>(*across, src.data(), mid.get(), sh);
        else
            ResampleRows<Channels, float>(*across, src.data(), mid.get(), sh);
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

} // namespace

TImage ResampleImage(const TImage& src, int32_t dw, int32_t dh) {
    if (src.Empty() || !ValidImageSize(dw, dh))
        throw Error("Ungültige Bildabmessungen.",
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
    out.Pixels = ResamplePlane<3>(src.Pixels, sh, dw, dh, a, d);
    if (src.HasAlpha()) out.Alpha = ResamplePlane<1>(src.Alpha, sh, dw, dh, a, d);
    return out;
}

void ScaleToEdge(TImage& image, int32_t edge) {
    const auto [w, h] = FitSize(image.Width, image.Height, edge);
    if (w == image.Width && h == image.Height) return;
    image = ResampleImage(image, w, h);
}

} // namespace pm
