#include "imaging/scale/Resize.Scale.Axis.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Scale.h"

namespace pm::scale {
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

} // namespace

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

} // namespace pm::scale

namespace pm {

std::vector<std::vector<std::pair<int32_t, int32_t>>> AxisWeightsForTests(int32_t n, int32_t m) {
    const scale::TAxis a = scale::BuildAxis(n, m);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> all(size_t(a.To));
    for (int32_t i = 0; i < a.To; ++i)
        for (int32_t t = 0; t < a.Span; ++t)
            if (const int32_t w = a.Weights[size_t(i) * size_t(a.Span) + size_t(t)])
                all[size_t(i)].emplace_back(a.First[size_t(i)] + t, w);
    return all;
}

} // namespace pm
