// Shen-Castan edge detection in the formulation of J. R. Parker's shen.c
// ("Algorithms for Image Processing and Computer Vision"). Followed from
// there: the recursive ISEF filter (causal and anticausal passes, first down
// the columns, then along the rows of that result, with Parker's boundary
// terms and float arithmetic), the band-limited Laplacian as smoothed minus
// original made binary (1 where positive), the zero-crossing test (a pixel
// with Laplacian 1 whose lower, right, upper or left neighbour is 0, tested in
// that order, the first match deciding by the sign of the smoothed image's
// central difference across it), the adaptive gradient (mean of the smoothed
// image over the window pixels with Laplacian 0 minus the mean over those
// with Laplacian 1, 7 x 7 window), gradient 0 for every other pixel and for the
// 25-pixel outline, and no thinning.
// Set by the sharpening itself rather than by Parker's program: the 27-pixel
// wrap-around extension, the histogram thresholds (256 bins over the range of
// the gradients, top 3.5 % of the extended image), and the hysteresis, which
// goes on only through neighbours above the low threshold (Parker's recursion
// also walks on through weaker non-zero pixels without marking them) and uses
// an explicit stack, since a recursion as deep as a long contour would
// overflow a thread's stack on large images.
//
// Speed without changing a bit: every float is computed by the same
// operations in the same order as in a plain per-pixel implementation, only
// eight pixels at a time. The filters are recursions along one axis and
// independent along the other, so the column pass runs along rows of eight
// (or more) columns and the row pass on eight rows at once through 8 x 8
// transposes. The window sums of the gradient are float sums whose rounding
// depends on their order, so no running sum can replace them; they are added
// in the window's row-major order, one pixel per lane. The rows after the
// column pass stream through a small ring (smoothing along the row,
// Laplacian, gradient), so the only full-size float plane is the column
// pass's anticausal half, which then takes the gradients (on one thread; row
// bands on several threads write theirs into a plane of its own). No FMA
// target is enabled: a fused multiply-add would round differently.
#include "imaging/Resize.EdgeDetect.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.VectorClones.h"

// Vectors are passed by value only to helpers that are always inlined:
// out of line, a helper would be compiled for the baseline target and take
// them in another way than an AVX2 caller passes them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace pm {
namespace {

constexpr int32_t kBorder = 27;   // wrap-around extension on every side
constexpr int32_t kOutline = 25;  // ignored band next to the extended border
constexpr float kSmoothing = 0.9f;
constexpr int32_t kWindow = 7;
constexpr int32_t kHalf = kWindow / 2;
constexpr double kEdgeRatio = 0.035;
constexpr int kBins = 256;
constexpr size_t kLanes = 8;
constexpr size_t kRing = 16; // rows of the streaming ring: eight being made, the window's seven before them

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

const float kB1 = float((1.0 - double(kSmoothing)) / (1.0 + double(kSmoothing)));
const float kB2 = kB1 * kSmoothing;

[[gnu::always_inline]] inline F8 Load(const float* p) {
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void Store(float* p, F8 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline F8 Splat(float f) { return F8{f, f, f, f, f, f, f, f}; }

int64_t Grain(int64_t perLine) { return std::max<int64_t>(1, (int64_t(1) << 16) / std::max<int64_t>(1, perLine)); }

int32_t Wrap(int64_t v, int32_t n) {
    const int64_t r = v % n;
    return int32_t(r < 0 ? r + n : r);
}

// r[i][j] (row i, column j) becomes r[j][i].
[[gnu::always_inline]] inline void Transpose(F8 r[8]) {
    F8 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// The extended image: row y is the byte row Row(y) of W columns.
struct TExtended {
    std::vector<uint8_t> Rows; // h rows of W bytes, the columns already wrapped
    size_t W = 0, H = 0;
    int32_t h = 0;
    const uint8_t* Row(size_t y) const { return Rows.data() + size_t(Wrap(int64_t(y) - kBorder, h)) * W; }
};

// Anticausal half of the column pass, from the bottom up, into a (W x H),
// for columns [x0, x1): a[H-1] = b2 v[H-1], a[r] = b2 v[r] + b a[r+1].
PM_VECTOR_CLONES void AnticausalColumns(const TExtended& ext, float* a, size_t x0, size_t x1) {
    const size_t W = ext.W, H = ext.H;
    {
        const uint8_t* src = ext.Row(H - 1);
        float* dst = a + (H - 1) * W;
        for (size_t x = x0; x < x1; ++x) dst[x] = kB2 * float(src[x]);
    }
    for (size_t r = H - 1; r-- > 0;) {
        const uint8_t* src = ext.Row(r);
        float* dst = a + r * W;
        const float* below = dst + W;
        for (size_t x = x0; x < x1; ++x) dst[x] = kB2 * float(src[x]) + kSmoothing * below[x];
    }
}

// Causal half of the column pass for columns [x0, x1), from row 0 on: row
// k of states (W floats each) takes its value after row rows[k].
PM_VECTOR_CLONES void CausalSnapshots(const TExtended& ext, const std::vector<size_t>& rows, float* states, size_t x0,
                                      size_t x1) {
    const size_t W = ext.W;
    std::vector<float> c(W);
    size_t next = 0;
    for (size_t r = 0; next < rows.size(); ++r) {
        const uint8_t* src = ext.Row(r);
        if (r == 0)
            for (size_t x = x0; x < x1; ++x) c[x] = kB1 * float(src[x]);
        else
            for (size_t x = x0; x < x1; ++x) c[x] = kB1 * float(src[x]) + kSmoothing * c[x];
        for (; next < rows.size() && rows[next] == r; ++next)
            std::copy(c.begin() + std::ptrdiff_t(x0), c.begin() + std::ptrdiff_t(x1), states + next * W + x0);
    }
}

// One row r of the causal half of the column pass, state c updated in place:
// c = b1 v (row 0) or b1 v + b c; out, where given, := c + the anticausal
// value of the row below (none below the last row).
PM_VECTOR_CLONES void CausalRow(const uint8_t* src, size_t r, const float* below, float* c, float* out, size_t W) {
    if (r == 0)
        for (size_t x = 0; x < W; ++x) c[x] = kB1 * float(src[x]);
    else
        for (size_t x = 0; x < W; ++x) c[x] = kB1 * float(src[x]) + kSmoothing * c[x];
    if (!out) return;
    if (below)
        for (size_t x = 0; x < W; ++x) out[x] = c[x] + below[x];
    else std::copy_n(c, W, out);
}

// The row pass on eight rows of W >= 8 floats at once, in place:
// causal c[0] = b1 v[0], c[x] = b1 v[x] + b c[x-1]; anticausal
// a[W-1] = b2 v[W-1], a[x] = b2 v[x] + b a[x+1]; result c[x] + a[x+1], and
// c[W-1] at the end. Lanes are rows; vt and ct (W x 8 floats) hold the input
// and the causal half column by column.
PM_VECTOR_CLONES_BY_VALUE void SmoothRows8(float* const* rows, size_t W, float* vt, float* ct) {
    const F8 b1 = Splat(kB1), b2 = Splat(kB2), b = Splat(kSmoothing);
    F8 c = Splat(0);
    auto causal = [&](size_t x, F8 v) __attribute__((always_inline)) {
        c = x == 0 ? b1 * v : b1 * v + b * c;
        Store(vt + x * kLanes, v);
        Store(ct + x * kLanes, c);
    };
    size_t x = 0;
    for (; x + kLanes <= W; x += kLanes) {
        F8 block[8];
        for (size_t i = 0; i < 8; ++i) block[i] = Load(rows[i] + x);
        Transpose(block);
        for (size_t j = 0; j < 8; ++j) causal(x + j, block[j]);
    }
    for (; x < W; ++x) {
        F8 v;
        for (size_t i = 0; i < 8; ++i) v[i] = rows[i][x];
        causal(x, v);
    }
    // Backwards: ct[x] := c[x] + a[x+1].
    F8 a = b2 * Load(vt + (W - 1) * kLanes);
    for (size_t k = W - 1; k-- > 0;) {
        Store(ct + k * kLanes, Load(ct + k * kLanes) + a);
        a = b2 * Load(vt + k * kLanes) + b * a;
    }
    for (x = 0; x + kLanes <= W; x += kLanes) {
        F8 block[8];
        for (size_t j = 0; j < 8; ++j) block[j] = Load(ct + (x + j) * kLanes);
        Transpose(block);
        for (size_t i = 0; i < 8; ++i) Store(rows[i] + x, block[i]);
    }
    for (; x < W; ++x)
        for (size_t i = 0; i < 8; ++i) rows[i][x] = ct[x * kLanes + i];
}

// One streamed row of the smoothed image, split by its Laplacian:
// On = smoothed where the Laplacian is 1, else 0; Off the other way round
// (so On + Off is the smoothed value, and On > 0 exactly where the Laplacian
// is 1, since the smoothed value then exceeds a non-negative original);
// Count = how many of the seven pixels centred on each column have
// Laplacian 1, as a float.
struct TRingRow {
    float* On;
    float* Off;
    float* Count;
};

// Splits the smoothed row (in On) by the Laplacian against the original;
// flag is scratch room for W floats.
PM_VECTOR_CLONES_BY_VALUE void SplitRow(const TRingRow& row, const uint8_t* original, float* flag, size_t W) {
    const F8 zero = Splat(0), one = Splat(1);
    typedef uint8_t U8 __attribute__((vector_size(8)));
    auto split = [&](size_t x) __attribute__((always_inline)) {
        U8 bytes;
        std::memcpy(&bytes, original + x, sizeof bytes);
        const F8 orig = __builtin_convertvector(bytes, F8);
        const F8 s = Load(row.On + x);
        const I8 on = s - orig > zero;
        Store(row.On + x, on ? s : zero);
        Store(row.Off + x, on ? zero : s);
        Store(flag + x, on ? one : zero);
    };
    size_t x = 0;
    for (; x + kLanes <= W; x += kLanes) split(x);
    for (; x < W; ++x) {
        const float v = row.On[x];
        const bool on = v - float(original[x]) > 0;
        row.On[x] = on ? v : 0.0f;
        row.Off[x] = on ? 0.0f : v;
        flag[x] = on ? 1.0f : 0.0f;
    }
    // Sums of at most seven ones: exact in any order.
    for (x = kHalf; x + kHalf + kLanes <= W; x += kLanes) {
        F8 n = zero;
        for (int32_t j = -kHalf; j <= kHalf; ++j) n += Load(flag + x + j);
        Store(row.Count + x, n);
    }
    for (; x + kHalf < W; ++x) {
        float n = 0;
        for (int32_t j = -kHalf; j <= kHalf; ++j) n += flag[size_t(int64_t(x) + j)];
        row.Count[x] = n;
    }
}

struct TRange {
    float Lo = 0, Hi = 0;
    bool Any = false;
    void Add(float g) {
        if (!Any) {
            Lo = Hi = g;
            Any = true;
        } else {
            Lo = std::min(Lo, g);
            Hi = std::max(Hi, g);
        }
    }
};

// The zero-crossing test of eight pixels from column p of the ring's middle
// row (rows[i] is the ring row 3 rows above it plus i): Laplacian 1 and the
// first neighbour with Laplacian 0, tested lower, right, upper, left,
// deciding by the sign of the difference across it.
[[gnu::always_inline]] inline I8 Crossing(const TRingRow* rows, size_t p) {
    const TRingRow& mid = rows[kHalf];
    const TRingRow& up = rows[kHalf - 1];
    const TRingRow& down = rows[kHalf + 1];
    const F8 zero = Splat(0);
    const F8 upOn = Load(up.On + p), downOn = Load(down.On + p);
    const F8 leftOn = Load(mid.On + p - 1), rightOn = Load(mid.On + p + 1);
    const F8 dv = (downOn + Load(down.Off + p)) - (upOn + Load(up.Off + p));
    const F8 dh = (rightOn + Load(mid.Off + p + 1)) - (leftOn + Load(mid.Off + p - 1));
    const I8 self = Load(mid.On + p) > zero;
    const I8 dn = downOn <= zero, rt = rightOn <= zero, upz = upOn <= zero, lf = leftOn <= zero;
    const I8 decided = (dn & (dv > zero)) | (~dn & rt & (dh > zero)) | (~dn & ~rt & upz & (dv < zero)) |
                       (~dn & ~rt & ~upz & lf & (dh < zero));
    return self & decided;
}

[[gnu::always_inline]] inline bool Any(I8 mask) {
    uint64_t words[4];
    std::memcpy(words, &mask, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// Gradients of G groups of eight pixels from columns xs[k] of the ring's
// middle row, 0 where mask[k] is clear.
template <size_t G>
[[gnu::always_inline]] inline void GradientGroups(const TRingRow* rows, const uint32_t* xs, const int32_t* mask,
                                                  F8* g) {
    const F8 zero = Splat(0), full = Splat(float(kWindow * kWindow));
    F8 on[G], off[G];
    for (size_t k = 0; k < G; ++k) on[k] = off[k] = zero;
    // The window in row-major order, as a per-pixel loop adds it up.
    for (int32_t i = 0; i < kWindow; ++i) {
        const float* pOn[G];
        const float* pOff[G];
        for (size_t k = 0; k < G; ++k) {
            pOn[k] = rows[i].On + (xs[k] - kHalf);
            pOff[k] = rows[i].Off + (xs[k] - kHalf);
        }
        for (int32_t j = 0; j < kWindow; ++j)
            for (size_t k = 0; k < G; ++k) {
                on[k] += Load(pOn[k] + j);
                off[k] += Load(pOff[k] + j);
            }
    }
    for (size_t k = 0; k < G; ++k) {
        F8 numOn = zero;
        for (int32_t i = 0; i < kWindow; ++i) numOn += Load(rows[i].Count + xs[k]);
        const F8 numOff = full - numOn;
        const F8 avgOff = off[k] != zero ? off[k] / numOff : zero;
        const F8 avgOn = on[k] != zero ? on[k] / numOn : zero;
        I8 m;
        std::memcpy(&m, mask + k * kLanes, sizeof m);
        g[k] = m ? avgOff - avgOn : zero;
    }
}

// Room for the groups of one row that hold a zero crossing.
struct TGroups {
    std::vector<uint32_t> Start;
    std::vector<int32_t> Mask; // eight lanes per group
    explicit TGroups(size_t W) : Start(W / kLanes + 2), Mask((W / kLanes + 2) * kLanes) {}
    I8 MaskOf(size_t k) const {
        I8 m;
        std::memcpy(&m, Mask.data() + k * kLanes, sizeof m);
        return m;
    }
};

// Gradients of one extended row for columns [from, to) into out, their
// range into range; the row is read from from - 3 to max(to, from + 8) + 3.
// Groups of eight without a zero crossing (about half of them in a photo)
// are 0 without adding up their windows.
PM_VECTOR_CLONES_BY_VALUE void GradientRow(const TRingRow* rows, size_t from, size_t to, float* out, TRange& range,
                                  TGroups& groups) {
    const F8 zero = Splat(0);
    size_t count = 0;
    bool skipped = false;
    size_t x = from;
    for (; x + kLanes <= to; x += kLanes) {
        // Without branches: whether a group has a crossing is as good as random.
        const I8 m = Crossing(rows, x);
        const bool any = Any(m);
        Store(out + x - from, zero);
        groups.Start[count] = uint32_t(x);
        std::memcpy(groups.Mask.data() + count * kLanes, &m, sizeof m);
        count += any ? 1 : 0;
        skipped |= !any;
    }
    constexpr size_t kGroups = 3; // independent sums in flight
    F8 g[kGroups];
    F8 lo = zero, hi = zero;
    auto keep = [&](F8 v, bool first) __attribute__((always_inline)) {
        lo = first || v < lo ? v : lo;
        hi = first || v > hi ? v : hi;
    };
    size_t k = 0;
    for (; k + kGroups <= count; k += kGroups) {
        GradientGroups<kGroups>(rows, &groups.Start[k], &groups.Mask[k * kLanes], g);
        for (size_t q = 0; q < kGroups; ++q) {
            Store(out + groups.Start[k + q] - from, g[q]);
            keep(g[q], k + q == 0);
        }
    }
    for (; k < count; ++k) {
        GradientGroups<1>(rows, &groups.Start[k], &groups.Mask[k * kLanes], g);
        Store(out + groups.Start[k] - from, g[0]);
        keep(g[0], k == 0);
    }
    if (count > 0)
        for (size_t l = 0; l < kLanes; ++l) {
            range.Add(lo[l]);
            range.Add(hi[l]);
        }
    if (skipped) range.Add(0.0f);
    if (x < to) {
        // The last columns: a group that ends at `to` when the row is wide
        // enough (recomputing some columns), else one that runs past it.
        const uint32_t start = uint32_t(to - from >= kLanes ? to - kLanes : from);
        int32_t m[kLanes];
        const I8 crossing = Crossing(rows, start);
        std::memcpy(m, &crossing, sizeof m);
        GradientGroups<1>(rows, &start, m, g);
        for (size_t c = x; c < to; ++c) {
            out[c - from] = g[0][c - start];
            range.Add(g[0][c - start]);
        }
    }
}

// n floats, not zero-filled first (every one is written before it is
// read), on huge pages where the system has them: a fresh plane of a
// 2048-pixel copy would otherwise cost thousands of page faults.
std::unique_ptr<float[]> FreshFloats(size_t n) {
    std::unique_ptr<float[]> p(new float[n]);
    AdviseHugePages(p.get(), n * sizeof(float));
    return p;
}

// The gradients of the interior rows and columns: row r at Values + r * Pitch.
struct TGradients {
    std::unique_ptr<float[]> Storage;
    const float* Values = nullptr;
    size_t Cols = 0, Pitch = 0, Rows = 0;
    float Lo = 0, Hi = 0;
};

// The column pass, the row pass, the Laplacian and the gradients, streamed
// row by row through bands of gradient rows.
TGradients Gradients(const TExtended& ext) {
    const size_t W = ext.W, H = ext.H;
    const size_t rows = H - 2 * kOutline, cols = W - 2 * kOutline;
    std::unique_ptr<float[]> anticausal = FreshFloats(W * H);
    ParallelFor(
        int64_t(W), [&](int64_t x0, int64_t x1) { AnticausalColumns(ext, anticausal.get(), size_t(x0), size_t(x1)); },
        std::max<int64_t>(64, Grain(int64_t(H))));

    // Bands of gradient rows; each starts its causal recursion from a
    // snapshot of the row above its first smoothed row (the first band from
    // the top), so the split changes no value.
    const int32_t threads = MaxThreads();
    const size_t bands = threads <= 1 ? 1 : std::clamp<size_t>(rows / 48, 1, size_t(threads) * 4);
    std::vector<size_t> bandStart(bands + 1);
    for (size_t b = 0; b <= bands; ++b) bandStart[b] = kOutline + rows * b / bands;
    std::vector<size_t> snapshotRows;
    for (size_t b = 1; b < bands; ++b) snapshotRows.push_back(bandStart[b] - kHalf - 1);
    std::vector<float> snapshots(snapshotRows.size() * W);
    if (!snapshotRows.empty())
        ParallelFor(
            int64_t(W),
            [&](int64_t x0, int64_t x1) {
                CausalSnapshots(ext, snapshotRows, snapshots.data(), size_t(x0), size_t(x1));
            },
            64);

    // One band writes each gradient row over the anticausal row of the same
    // extended row, which it has read by then (it reads row r + 1 for
    // smoothed row r, and needs smoothed rows up to r + 3 for gradient row
    // r). Bands side by side would overwrite rows their neighbours still
    // read, so they write into a plane of their own.
    TGradients result;
    result.Cols = cols;
    result.Rows = rows;
    float* gradients = nullptr;
    if (bands == 1) {
        result.Pitch = W;
        gradients = anticausal.get() + kOutline * W + kOutline;
    } else {
        result.Pitch = cols;
        result.Storage = FreshFloats(rows * cols);
        gradients = result.Storage.get();
    }
    result.Values = gradients;
    std::mutex lock;
    TRange total;
    ParallelFor(
        int64_t(bands),
        [&](int64_t b0, int64_t b1) {
            const size_t g0 = bandStart[size_t(b0)], g1 = bandStart[size_t(b1)];
            const size_t s0 = g0 - kHalf, s1 = g1 + kHalf; // smoothed rows this band needs
            std::vector<float> ring(kRing * 3 * W), vt(W * kLanes), ct(W * kLanes), spare(W);
            std::vector<float> flag(W);
            TGroups groups(W);
            auto ringRow = [&](size_t r) {
                float* base = ring.data() + (r % kRing) * 3 * W;
                return TRingRow{base, base + W, base + 2 * W};
            };
            std::vector<float> causal(W);
            size_t r = 0;
            if (b0 > 0) {
                std::copy_n(snapshots.data() + size_t(b0 - 1) * W, W, causal.data());
                r = s0;
            }
            TRange range;
            size_t nextGradient = g0;
            while (r < s1) {
                // Up to eight rows down the columns into the ring.
                float* group[kLanes];
                size_t made = 0;
                for (; r < s1 && made < kLanes; ++r) {
                    float* out = r < s0 ? nullptr : ringRow(r).On;
                    CausalRow(ext.Row(r), r, r + 1 < H ? anticausal.get() + (r + 1) * W : nullptr, causal.data(), out,
                              W);
                    if (out) group[made++] = out;
                }
                if (made == 0) continue;
                for (size_t i = made; i < kLanes; ++i) group[i] = spare.data();
                SmoothRows8(group, W, vt.data(), ct.data());
                for (size_t q = r - made; q < r; ++q) SplitRow(ringRow(q), ext.Row(q), flag.data(), W);
                // Every gradient row whose window is now complete.
                for (; nextGradient < g1 && nextGradient + kHalf < r; ++nextGradient) {
                    TRingRow window[kWindow];
                    for (int32_t i = 0; i < kWindow; ++i) window[i] = ringRow(nextGradient - kHalf + size_t(i));
                    GradientRow(window, kOutline, W - kOutline, gradients + (nextGradient - kOutline) * result.Pitch,
                                range, groups);
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            if (range.Any) {
                total.Add(range.Lo);
                total.Add(range.Hi);
            }
        },
        1);
    result.Lo = total.Lo;
    result.Hi = total.Hi;
    if (bands == 1) result.Storage = std::move(anticausal);
    return result;
}

struct TThresholds {
    float High = 0;
    float Low = 0;
};

// Histogram bins of the non-zero values in [g, g + n), appended to
// bins[count...] (room for n more); returns how many values were zero. A bin
// is Min(Trunc((double(v) - lo) / range * 256), 255), or 0 when the range
// is empty, in double precision as for a single value.
PM_VECTOR_CLONES_BY_VALUE size_t BinsOfNonZero(const float* g, size_t n, float lo, double range, uint16_t* bins, size_t& count) {
    typedef float F4 __attribute__((vector_size(16)));
    typedef double D4 __attribute__((vector_size(32)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    const D4 low = {lo, lo, lo, lo}, span = {range, range, range, range};
    const D4 scale = {double(kBins), double(kBins), double(kBins), double(kBins)};
    const I4 top = {kBins - 1, kBins - 1, kBins - 1, kBins - 1};
    auto binsOf = [&](F4 v) __attribute__((always_inline)) {
        const I4 b = __builtin_convertvector((__builtin_convertvector(v, D4) - low) / span * scale, I4);
        return b < top ? b : top;
    };
    size_t zeros = 0, x = 0;
    size_t k = count;
    for (; x + kLanes <= n; x += kLanes) {
        const F8 v = Load(g + x);
        const I8 nz = v != Splat(0);
        uint64_t words[4];
        std::memcpy(words, &nz, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) == 0) {
            zeros += kLanes;
            continue;
        }
        I4 b0 = {}, b1 = {};
        if (range > 0) {
            b0 = binsOf(__builtin_shufflevector(v, v, 0, 1, 2, 3));
            b1 = binsOf(__builtin_shufflevector(v, v, 4, 5, 6, 7));
        }
        // Kept without branches: the zero lanes are overwritten next.
        for (size_t l = 0; l < 4; ++l) {
            bins[k] = uint16_t(b0[l]);
            k += size_t(nz[l] & 1);
        }
        for (size_t l = 0; l < 4; ++l) {
            bins[k] = uint16_t(b1[l]);
            k += size_t(nz[l + 4] & 1);
        }
        zeros += kLanes - size_t(-(nz[0] + nz[1] + nz[2] + nz[3] + nz[4] + nz[5] + nz[6] + nz[7]));
    }
    for (; x < n; ++x) {
        if (g[x] == 0.0f) {
            ++zeros;
            continue;
        }
        const int bin = range > 0 ? int((double(g[x]) - lo) / range * kBins) : 0;
        bins[k++] = uint16_t(std::min(bin, kBins - 1));
    }
    count = k;
    return zeros;
}

TThresholds EstimateThresholds(const TGradients& grad, size_t W, size_t H) {
    const float lo = grad.Lo, hi = grad.Hi;
    const double range = double(hi) - double(lo);
    // Most pixels are no zero crossing and have gradient 0: they are only
    // counted, and go to the bin of 0.
    std::mutex lock;
    std::array<int64_t, kBins> hist{};
    int64_t zeros = 0;
    const size_t cols = grad.Cols, rows = grad.Rows;
    ParallelFor(
        int64_t(rows),
        [&](int64_t r0, int64_t r1) {
            std::array<std::array<int32_t, kBins>, 4> part{}; // four, so that runs of one bin do not wait on each other
            std::vector<uint16_t> bins(cols + kLanes);
            int64_t partZeros = 0;
            for (size_t y = size_t(r0); y < size_t(r1); ++y) {
                size_t count = 0;
                partZeros += int64_t(BinsOfNonZero(grad.Values + y * grad.Pitch, cols, lo, range, bins.data(), count));
                size_t i = 0;
                for (; i + 4 <= count; i += 4)
                    for (size_t c = 0; c < 4; ++c) ++part[c][bins[i + c]];
                for (; i < count; ++i) ++part[0][bins[i]];
            }
            std::lock_guard<std::mutex> guard(lock);
            for (int b = 0; b < kBins; ++b)
                for (const auto& one : part) hist[size_t(b)] += one[size_t(b)];
            zeros += partZeros;
        },
        Grain(int64_t(cols) * 2));
    {
        const int bin = range > 0 ? int((0.0 - lo) / range * kBins) : 0;
        hist[size_t(std::min(bin, kBins - 1))] += zeros;
    }
    const int64_t wanted = int64_t(kEdgeRatio * double(W) * double(H));
    int k = kBins - 1;
    int64_t count = hist[size_t(k)];
    // Small images have fewer interior pixels than wanted; the count then
    // stops at the lowest bin.
    while (count < wanted && k > 0) count += hist[size_t(--k)];
    TThresholds t;
    t.High = float(double(lo) + double(k) * range / kBins);
    t.Low = t.High / 2;
    return t;
}

// Edge pixels: every pixel above the high threshold and the pixels reached
// from one through 8-neighbours above the low threshold. That is, whatever
// the order of the walk, the 8-connected groups of pixels above either
// threshold that hold a pixel above the high one. Gradient 0 (no zero
// crossing, or the outline) is never part of an edge. Returns the interior
// with a one-pixel frame of non-edges, kEdge at edge pixels.
constexpr uint8_t kWeak = 1, kStrong = 2, kEdge = 4;

// cls[x] := 0 for gradient 0, kStrong above the high threshold, kWeak above
// the low one, else 0.
PM_VECTOR_CLONES_BY_VALUE void Classify(const float* g, size_t n, TThresholds t, uint8_t* cls) {
    const F8 zero = Splat(0), high = Splat(t.High), low = Splat(t.Low);
    constexpr size_t kChunk = 256;
    int32_t classes[kChunk];
    for (size_t x0 = 0; x0 < n; x0 += kChunk) {
        const size_t m = std::min(kChunk, n - x0);
        size_t x = 0;
        for (; x + kLanes <= m; x += kLanes) {
            const F8 v = Load(g + x0 + x);
            const I8 nz = v != zero;
            const I8 strong = nz & (v > high), weak = nz & ~strong & (v > low);
            const I8 c = (strong & kStrong) | (weak & kWeak);
            std::memcpy(classes + x, &c, sizeof c);
        }
        // Narrowed in a plain loop, which vectorises to packs.
        for (size_t k = 0; k < x; ++k) cls[x0 + k] = uint8_t(classes[k]);
        for (; x < m; ++x) {
            const float v = g[x0 + x];
            cls[x0 + x] = v == 0.0f ? 0 : v > t.High ? kStrong : v > t.Low ? kWeak : 0;
        }
    }
}

std::vector<uint8_t> Hysteresis(const TGradients& grad, TThresholds t, size_t& stride) {
    const size_t cols = grad.Cols, rows = grad.Rows;
    stride = cols + 2;
    std::vector<uint8_t> cls((rows + 2) * stride, 0);
    ParallelFor(
        int64_t(rows),
        [&](int64_t r0, int64_t r1) {
            for (size_t y = size_t(r0); y < size_t(r1); ++y)
                Classify(grad.Values + y * grad.Pitch, cols, t, cls.data() + (y + 1) * stride + 1);
        },
        Grain(int64_t(cols)));
    std::vector<size_t> stack(1024);
    const std::ptrdiff_t s = std::ptrdiff_t(stride);
    const std::ptrdiff_t around[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
    constexpr uint64_t kStrongBytes = 0x0101010101010101ull * kStrong;
    const size_t end = (rows + 1) * stride;
    for (size_t p = stride; p < end;) {
        // Eight bytes at a time past pixels without a seed.
        if (p + 8 <= end) {
            uint64_t word;
            std::memcpy(&word, cls.data() + p, sizeof word);
            if ((word & kStrongBytes) == 0) {
                p += 8;
                continue;
            }
        }
        if (cls[p] != kStrong) {
            ++p;
            continue;
        }
        cls[p] = kEdge;
        size_t top = 0;
        stack[top++] = p;
        while (top > 0) {
            const size_t q = stack[--top];
            if (stack.size() < top + 8) stack.resize(2 * stack.size());
            // Without branches: whether a neighbour is part of an edge is
            // as good as random. A neighbour is written in any case; the
            // stack keeps it only when it was weak or strong.
            for (std::ptrdiff_t d : around) {
                const size_t n = size_t(std::ptrdiff_t(q) + d);
                const uint8_t c = cls[n];
                const bool join = c == kWeak || c == kStrong;
                cls[n] = join ? kEdge : c;
                stack[top] = n;
                top += join ? 1 : 0;
            }
        }
        ++p;
    }
    return cls;
}

} // namespace

std::vector<uint8_t> DetectEdges(const std::vector<uint8_t>& grey, int32_t width, int32_t height) {
    const size_t w = size_t(width), h = size_t(height);
    TExtended ext;
    ext.W = w + 2 * kBorder;
    ext.H = h + 2 * kBorder;
    ext.h = height;
    ext.Rows.resize(h * ext.W);
    // Each extended row is the source row from column Wrap(-27) on, wrapping
    // round to column 0 as often as the width needs.
    const size_t first = size_t(Wrap(-kBorder, width));
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = grey.data() + y * w;
        uint8_t* dst = ext.Rows.data() + y * ext.W;
        for (size_t x = 0, c = first; x < ext.W; c = 0) {
            const size_t run = std::min(w - c, ext.W - x);
            std::memcpy(dst + x, src + c, run);
            x += run;
        }
    }

    const TGradients grad = Gradients(ext);
    size_t stride = 0;
    const std::vector<uint8_t> edge = Hysteresis(grad, EstimateThresholds(grad, ext.W, ext.H), stride);

    // Image pixel (x, y) is interior pixel (x + 2, y + 2), framed by one more.
    constexpr size_t kShift = kBorder - kOutline + 1;
    std::vector<uint8_t> map(w * h);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* e = edge.data() + (y + kShift) * stride + kShift;
        uint8_t* m = map.data() + y * w;
        for (size_t x = 0; x < w; ++x) m[x] = e[x] == kEdge ? 0 : 255;
        m[0] = 255;
    }
    std::fill_n(map.data() + (h - 1) * w, w, uint8_t(255));
    return map;
}

} // namespace pm
