#include "imaging/Resize.Scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Resize.Parallel.h"
#include "options/Resize.Error.h"
#include "options/Resize.Options.h"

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

// Weight of one tap of one destination sample before any packing.
struct TTap {
    int32_t Source; // after mirroring
    int32_t Weight;
};

// The weights of one pass along one axis, built once and shared read-only by
// every row or column of the pass.
struct TAxis {
    int32_t From = 0;  // source samples n
    int32_t To = 0;    // destination samples m
    int32_t Span = 0;  // taps per sample, zero-padded to the longest run
    int32_t Lowest = 0; // lowest unmirrored source position any sample reads
    // Runs of consecutive unmirrored positions: sample i reads positions
    // First[i] .. First[i]+Span-1, with Weights[i*Span + t]. Reading a padded
    // row (Source[p - Lowest] is the mirrored index of position p) keeps the
    // inner loop contiguous even where the taps fold back at the borders.
    std::vector<int32_t> First;
    std::vector<int16_t> Weights;
    std::vector<int32_t> Source;
    // The same taps as (mirrored source, weight) lists with repeated sources
    // merged, for the column pass that adds whole rows.
    std::vector<int32_t> TapBegin; // To + 1 offsets into Taps
    std::vector<TTap> Taps;
    std::vector<int32_t> Divisor;
    // Exact division in float needs |sum| < 2^24; only the extra-precision
    // weights for extreme reductions can come near that, they divide in double.
    bool WideSums = false;
};

TAxis BuildAxis(int32_t n, int32_t m) {
    TAxis a;
    a.From = n;
    a.To = m;
    const double s = (m == 1 || n == 1) ? double(m) / double(n) : double(m - 1) / double(n - 1);

    std::vector<std::vector<int32_t>> runs(static_cast<size_t>(m));
    std::vector<int32_t> first(static_cast<size_t>(m));
    // With 8 fractional bits, a reduction by more than about 512 rounds every
    // weight of a sample to 0, and such a sample would come out 0 (black,
    // transparent) whatever the source. Only then are the weights of the whole
    // pass rebuilt with more fractional bits, the smallest number that gives
    // every sample a weight; all other reductions use exactly 8 bits.
    int shift = 0;
    for (;; ++shift) {
        const double unit = std::ldexp(256.0, shift);
        bool emptySample = false;
        for (int32_t i = 0; i < m; ++i) {
            const double c = double(i) / s;
            const double r = s < 1.0 ? 3.0 / s : 3.0;
            const int64_t j0 = int64_t(std::floor(c - r));
            const int64_t j1 = int64_t(std::ceil(c + r));
            std::vector<int32_t>& run = runs[size_t(i)];
            run.clear();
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
            if (run.empty()) emptySample = true;
            first[size_t(i)] = int32_t(lead);
        }
        if (!emptySample || s >= 1.0 || shift >= 24) break;
    }

    size_t span = 1;
    int32_t lowest = first.empty() ? 0 : first[0];
    int64_t highest = lowest;
    for (int32_t i = 0; i < m; ++i) {
        span = std::max(span, runs[size_t(i)].size());
        lowest = std::min(lowest, first[size_t(i)]);
    }
    for (int32_t i = 0; i < m; ++i) highest = std::max<int64_t>(highest, int64_t(first[size_t(i)]) + int64_t(span));
    a.Span = int32_t(span);
    a.Lowest = lowest;
    a.First = first;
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
        const std::vector<int32_t>& run = runs[size_t(i)];
        int64_t sum = 0, absSum = 0;
        touched.clear();
        for (size_t t = 0; t < run.size(); ++t) {
            const int32_t w = run[t];
            a.Weights[size_t(i) * span + t] = int16_t(w);
            sum += w;
            absSum += std::abs(w);
            const int32_t src = a.Source[size_t(first[size_t(i)] - lowest) + t];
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

// q = trunc(sum / divisor), clamped to a byte. IEEE division of two integers
// below 2^24 in magnitude is correctly rounded and cannot cross the next
// integer, so truncating the float quotient is the exact integer quotient;
// unlike integer division, the loop vectorises.
template <typename F>
void DivideRow(const int32_t* sum, const F* divisor, uint8_t* out, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const int32_t q = int32_t(F(sum[k]) / divisor[k]);
        out[k] = uint8_t(std::clamp(q, 0, 255));
    }
}

template <typename F>
void DivideRow(const int32_t* sum, F divisor, uint8_t* out, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const int32_t q = int32_t(F(sum[k]) / divisor);
        out[k] = uint8_t(std::clamp(q, 0, 255));
    }
}

// Rows of at least this many output samples per range before a pass is split.
constexpr int64_t kSamplesPerRange = 1 << 15;

int64_t RowGrain(int64_t samplesPerRow) { return std::max<int64_t>(1, kSamplesPerRange / std::max<int64_t>(1, samplesPerRow)); }

// Horizontal pass over `rows` rows of `channels` interleaved bytes.
template <int Channels, typename F>
void ResampleRows(const TAxis& a, const uint8_t* src, uint8_t* dst, int32_t rows) {
    const size_t srcStride = size_t(a.From) * Channels;
    const size_t dstStride = size_t(a.To) * Channels;
    std::vector<F> divisor(dstStride);
    for (int32_t i = 0; i < a.To; ++i)
        for (int c = 0; c < Channels; ++c) divisor[size_t(i) * Channels + c] = F(a.Divisor[size_t(i)]);
    const size_t positions = a.Source.size();
    const size_t span = size_t(a.Span);

    ParallelFor(rows, [&](int64_t y0, int64_t y1) {
        std::vector<int16_t> planes(positions * Channels);
        std::vector<int32_t> sums(dstStride);
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* row = src + size_t(y) * srcStride;
            for (size_t p = 0; p < positions; ++p) {
                const uint8_t* px = row + size_t(a.Source[p]) * Channels;
                for (int c = 0; c < Channels; ++c) planes[size_t(c) * positions + p] = px[c];
            }
            for (int32_t i = 0; i < a.To; ++i) {
                const int16_t* w = a.Weights.data() + size_t(i) * span;
                const size_t base = size_t(a.First[size_t(i)] - a.Lowest);
                for (int c = 0; c < Channels; ++c) {
                    const int16_t* v = planes.data() + size_t(c) * positions + base;
                    int32_t acc = 0;
                    for (size_t t = 0; t < span; ++t) acc += int32_t(w[t]) * int32_t(v[t]);
                    sums[size_t(i) * Channels + c] = acc;
                }
            }
            DivideRow<F>(sums.data(), divisor.data(), dst + size_t(y) * dstStride, dstStride);
        }
    }, RowGrain(int64_t(dstStride) * a.Span));
}

// Vertical pass: each destination row is a weighted sum of whole source rows.
template <typename F>
void ResampleColumns(const TAxis& a, const uint8_t* src, uint8_t* dst, size_t rowBytes) {
    ParallelFor(a.To, [&](int64_t i0, int64_t i1) {
        std::vector<int32_t> sums(rowBytes);
        for (int64_t i = i0; i < i1; ++i) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const uint8_t* row = src + size_t(a.Taps[size_t(k)].Source) * rowBytes;
                const int32_t w = a.Taps[size_t(k)].Weight;
                int32_t* acc = sums.data();
                for (size_t x = 0; x < rowBytes; ++x) acc[x] += w * int32_t(row[x]);
            }
            DivideRow<F>(sums.data(), F(a.Divisor[size_t(i)]), dst + size_t(i) * rowBytes, rowBytes);
        }
    }, RowGrain(int64_t(rowBytes) * std::max<int64_t>(1, a.TapBegin.back() / std::max(1, a.To))));
}

template <int Channels>
void Horizontal(const TAxis& a, const uint8_t* src, uint8_t* dst, int32_t rows) {
    if (a.WideSums)
        ResampleRows<Channels, double>(a, src, dst, rows);
    else
        ResampleRows<Channels, float>(a, src, dst, rows);
}

void Vertical(const TAxis& a, const uint8_t* src, uint8_t* dst, size_t rowBytes) {
    if (a.WideSums)
        ResampleColumns<double>(a, src, dst, rowBytes);
    else
        ResampleColumns<float>(a, src, dst, rowBytes);
}

// Resamples one plane of `Channels` interleaved bytes per pixel. A pass whose
// size does not change is skipped: at scale 1 every tap but the centre one
// rounds to weight 0, so that pass would reproduce its input exactly.
template <int Channels>
std::vector<uint8_t> ResamplePlane(const std::vector<uint8_t>& src, int32_t sh, int32_t dw,
                                   int32_t dh, const TAxis* across, const TAxis* down) {
    std::vector<uint8_t> mid;
    const std::vector<uint8_t>* rows = &src;
    if (across) {
        mid.resize(size_t(dw) * size_t(sh) * Channels);
        Horizontal<Channels>(*across, src.data(), mid.data(), sh);
        rows = &mid;
    }
    if (!down) return across ? mid : src;
    std::vector<uint8_t> out(size_t(dw) * size_t(dh) * Channels);
    Vertical(*down, rows->data(), out.data(), size_t(dw) * Channels);
    return out;
}

} // namespace

TImage ResampleImage(const TImage& src, int32_t dw, int32_t dh) {
    if (src.Empty() || !ValidImageSize(dw, dh))
        throw Error("Ungültige Bildabmessungen.",
                    "resample " + std::to_string(src.Width) + "x" + std::to_string(src.Height) + " to " +
                        std::to_string(dw) + "x" + std::to_string(dh));
    const int32_t sw = src.Width, sh = src.Height;
    TAxis across, down;
    if (dw != sw) across = BuildAxis(sw, dw);
    if (dh != sh) down = BuildAxis(sh, dh);
    const TAxis* a = dw != sw ? &across : nullptr;
    const TAxis* d = dh != sh ? &down : nullptr;

    TImage out;
    out.Width = dw;
    out.Height = dh;
    out.Camera = src.Camera;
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
