#include "imaging/Resize.JpegCompact.h"

#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.VectorClones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

// Vectors are passed by value only to helpers that are always inlined (as
// in Resize.EdgeDetect.cpp).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif


namespace pm {
namespace {

// N. Robidoux's table, for both luminance and chrominance: flatter than the
// tables of the JPEG standard's annex at low frequencies, steeper at high
// ones. With progressive scans alone it saved about 10 % at equal
// SSIMULACRA2 over the benchmark photos (bench/quality.sh).
constexpr uint16_t kRobidoux[64] = {16, 16, 16,  18,  25,  37,  56,  85,  //
                                    16, 17, 20,  27,  34,  40,  53,  75,  //
                                    16, 20, 24,  31,  43,  62,  91,  135, //
                                    18, 27, 31,  40,  53,  74,  106, 156, //
                                    25, 34, 43,  53,  69,  94,  131, 189, //
                                    37, 40, 62,  74,  94,  124, 169, 238, //
                                    56, 53, 91,  106, 131, 169, 226, 311, //
                                    85, 75, 135, 156, 189, 238, 311, 418};


// Coefficients are kept as fixed point with 4 fraction bits between the DCT
// and the quantisation: 1/16 of a unit is far below the finest quantiser
// step (1), and the DC range of 8-bit samples (-1024..1016) still fits.
constexpr float kFix = 16.0f;

// The quality that the compact tables are scaled to for a profile quality:
// the compact copy loses more detail than the standard one at the same table
// scale, so the scale is raised until the mean SSIMULACRA2 of the benchmark
// photos matches the standard copy's. Knots measured over the 11 photos of
// bench/quality.sh at 2048 px (standard q against compact scale in steps of
// 2), smoothed; linear in between, q + 3.5 below 40.
double EffectiveQuality(int32_t quality) {
    static constexpr double kKnots[][2] = {{40, 43.5}, {50, 56.5}, {60, 65}, {70, 74},  {80, 84.5},
                                           {85, 89},   {90, 92.9}, {95, 97}, {100, 100}};
    if (quality <= 40) return std::max(1.0, quality + 3.5);
    for (size_t i = 1; i < std::size(kKnots); ++i)
        if (quality <= kKnots[i][0]) {
            const double* a = kKnots[i - 1];
            const double* b = kKnots[i];
            return a[1] + (b[1] - a[1]) * (quality - a[0]) / (b[0] - a[0]);
        }
    return 100.0;
}

// libjpeg's quality scaling (jpeg_quality_scaling) of a base table, for a
// fractional quality, plus one: the finest steps (1 to 3 at high qualities)
// spend bits on differences nobody sees, and one step more on every entry
// saved 2.5 % at equal SSIMULACRA2 over the benchmark photos. Values are
// kept to 1..255 as for baseline tables.
std::array<uint16_t, 64> ScaledTable(const double* base, double quality) {
    quality = std::clamp(quality, 1.0, 100.0);
    const double scale = quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
    std::array<uint16_t, 64> t{};
    for (int i = 0; i < 64; ++i)
        t[size_t(i)] = uint16_t(std::clamp(std::floor((base[i] * scale + 50.0) / 100.0) + 1.0, 1.0, 255.0));
    return t;
}

[[gnu::always_inline]] inline int Round(float v) { return int(v + (v < 0 ? -0.5f : 0.5f)); }

// The AAN factors that the float DCT leaves in its output.
struct TAan {
    float Scale[64];
    TAan() {
        double f[8];
        f[0] = 1.0;
        for (int k = 1; k < 8; ++k) f[k] = std::cos(k * M_PI / 16.0) * std::sqrt(2.0);
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) Scale[u * 8 + v] = float(kFix / (f[u] * f[v] * 8.0));
    }
};
const TAan kAan;

// The 8-point DCT of Arai, Agui and Nakajima down each of the 8 columns of
// a block at once (the loop over columns vectorises).
[[gnu::always_inline]] inline void DctColumns(float* d) {
    for (int c = 0; c < 8; ++c) {
        const float t0 = d[c] + d[56 + c], t7 = d[c] - d[56 + c];
        const float t1 = d[8 + c] + d[48 + c], t6 = d[8 + c] - d[48 + c];
        const float t2 = d[16 + c] + d[40 + c], t5 = d[16 + c] - d[40 + c];
        const float t3 = d[24 + c] + d[32 + c], t4 = d[24 + c] - d[32 + c];
        const float a = t0 + t3, b = t0 - t3, e = t1 + t2, f = t1 - t2;
        d[c] = a + e;
        d[32 + c] = a - e;
        const float z1 = (f + b) * 0.707106781f;
        d[16 + c] = b + z1;
        d[48 + c] = b - z1;
        const float g = t4 + t5, h = t5 + t6, i = t6 + t7;
        const float z5 = (g - i) * 0.382683433f;
        const float z2 = 0.541196100f * g + z5;
        const float z4 = 1.306562965f * i + z5;
        const float z3 = h * 0.707106781f;
        const float z11 = t7 + z3, z13 = t7 - z3;
        d[40 + c] = z13 + z2;
        d[24 + c] = z13 - z2;
        d[8 + c] = z11 + z4;
        d[56 + c] = z11 - z4;
    }
}

// 8 x 8 level-shifted samples to fixed-point coefficients of the JPEG scale:
// columns, transpose, columns again, which leaves the result transposed.
[[gnu::always_inline]] inline void ForwardDct(float* block, int16_t* out) {
    DctColumns(block);
    float t[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) t[c * 8 + r] = block[r * 8 + c];
    DctColumns(t);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            out[u * 8 + v] = int16_t(std::clamp(Round(t[v * 8 + u] * kAan.Scale[u * 8 + v]), -32767, 32767));
}

// The blocks of one MCU row (16 picture rows): luminance at full size,
// chrominance averaged over 2 x 2 pixels; edges repeat the last pixel.
PM_VECTOR_CLONES void TransformMcuRow(const TImage& image, int32_t mcuRow, TCompactJpeg& out, std::vector<float>& ws) {
    const int32_t w = image.Width, h = image.Height;
    TCompactJpeg::TPlane& py = out.Planes[0];
    const int32_t lumaW = py.WidthInBlocks * 8, chromaW = out.Planes[1].WidthInBlocks * 8;
    ws.resize(size_t(lumaW) * 18 + size_t(chromaW) * 8 * 2 + 2);
    float* yp = ws.data();
    float* cbp = yp + size_t(lumaW) * 16;
    float* crp = cbp + size_t(chromaW) * 8;
    float* cbRow = crp + size_t(chromaW) * 8; // one picture row's Cb and Cr, padded
    float* crRow = cbRow + lumaW + 1;
    for (int32_t r = 0; r < 16; ++r) {
        const uint8_t* row = image.Row(std::min(mcuRow * 16 + r, h - 1));
        float* yr = yp + size_t(r) * size_t(lumaW);
        for (int32_t x = 0; x < w; ++x) {
            const float b = row[3 * x], g = row[3 * x + 1], rd = row[3 * x + 2];
            yr[x] = 0.299f * rd + 0.587f * g + 0.114f * b - 128.0f;
            cbRow[x] = -0.168735892f * rd - 0.331264108f * g + 0.5f * b;
            crRow[x] = 0.5f * rd - 0.418687589f * g - 0.081312411f * b;
        }
        for (int32_t x = w; x < lumaW; ++x) {
            yr[x] = yr[w - 1];
            cbRow[x] = cbRow[w - 1];
            crRow[x] = crRow[w - 1];
        }
        // Level-shifted chroma (the +128 of JFIF and the -128 before the
        // DCT cancel), each sample the mean of 2 x 2 pixels.
        float* cbr = cbp + size_t(r / 2) * size_t(chromaW);
        float* crr = crp + size_t(r / 2) * size_t(chromaW);
        const float weight = 0.25f;
        if (r % 2 == 0)
            for (int32_t x = 0; x < chromaW; ++x) {
                cbr[x] = (cbRow[2 * x] + cbRow[2 * x + 1]) * weight;
                crr[x] = (crRow[2 * x] + crRow[2 * x + 1]) * weight;
            }
        else
            for (int32_t x = 0; x < chromaW; ++x) {
                cbr[x] += (cbRow[2 * x] + cbRow[2 * x + 1]) * weight;
                crr[x] += (crRow[2 * x] + crRow[2 * x + 1]) * weight;
            }
    }

    float block[64];
    for (int32_t by = 0; by < 2; ++by)
        for (int32_t bx = 0; bx < py.WidthInBlocks; ++bx) {
            for (int r = 0; r < 8; ++r)
                std::memcpy(block + r * 8, yp + size_t(by * 8 + r) * size_t(lumaW) + size_t(bx) * 8, 8 * sizeof(float));
            ForwardDct(block, py.Block(mcuRow * 2 + by, bx));
        }
    for (int c = 1; c < 3; ++c) {
        const float* plane = c == 1 ? cbp : crp;
        TCompactJpeg::TPlane& p = out.Planes[size_t(c)];
        for (int32_t bx = 0; bx < p.WidthInBlocks; ++bx) {
            for (int r = 0; r < 8; ++r)
                std::memcpy(block + r * 8, plane + size_t(r) * size_t(chromaW) + size_t(bx) * 8, 8 * sizeof(float));
            ForwardDct(block, p.Block(mcuRow, bx));
        }
    }
}

int Bits(int v) { return int(std::bit_width(unsigned(v))); } // v >= 0

// Estimated bits of each AC symbol (run << 4 | size) of one Huffman table,
// from how often plain rounding uses it.
// ByRun and Zrl are the same bits laid out for the trellis' inner loop: for
// a run of r zeros, entry 63 - r, so that the predecessors of one position
// read them contiguously.
struct TRates {
    float Symbol[256];
    float ByRun[11][72]; // [size][63 - run]: Symbol[(run & 15) << 4 | size]; 8 more for whole vectors
    float Zrl[72];       // [63 - run]: the ZRL symbols' bits, (run >> 4) * Symbol[0xF0]
};

TRates RatesFromCounts(const std::array<uint32_t, 256>& counts) {
    double total = 0;
    for (uint32_t c : counts) total += c + 0.5;
    TRates r{};
    for (int s = 0; s < 256; ++s)
        r.Symbol[s] = float(std::clamp(-std::log2((counts[size_t(s)] + 0.5) / total), 1.0, 16.0));
    for (int m = 0; m < 72; ++m) {
        const int run = std::max(63 - m, 0);
        for (int size = 1; size <= 10; ++size) r.ByRun[size][m] = r.Symbol[(run & 15) << 4 | size];
        r.Zrl[m] = float(run >> 4) * r.Symbol[0xF0];
    }
    return r;
}

// Symbol counts of a plane's rounded coefficients, from every fourth block
// row: enough for code lengths, at a quarter of the work.
PM_VECTOR_CLONES void CountSymbols(const TCompactJpeg::TPlane& p, const uint16_t* quant,
                                    std::array<uint32_t, 256>& counts) {
    float step[64];
    for (int i = 0; i < 64; ++i) step[i] = kFix * float(quant[i]);
    for (int32_t row = 0; row < p.HeightInBlocks; row += 4)
        for (int32_t col = 0; col < p.WidthInBlocks; ++col) {
            const int16_t* b = p.Block(row, col);
            // Natural order; Round of a magnitude, in a loop that vectorises.
            // Adding a half and truncating is Round's own float arithmetic
            // (std::lround differs just below a half), which the bit counts
            // and so every compact copy follow.
            int rounded[64];
            for (int i = 0; i < 64; ++i)
                rounded[i] = int(float(std::abs(b[i])) / step[i] + 0.5f); // NOLINT(bugprone-incorrect-roundings)
            // The nonzero positions as bits, walked without a branch per
            // coefficient (as the file's writer does).
            uint64_t nonzero = 0;
            for (int k = 1; k < 64; ++k) nonzero |= uint64_t(rounded[kJpegZigzag[k]] != 0) << k;
            int previous = 0;
            while (nonzero) {
                const int k = std::countr_zero(nonzero);
                nonzero &= nonzero - 1;
                const int run = k - previous - 1;
                previous = k;
                counts[0xF0] += uint32_t(run >> 4);
                ++counts[size_t((run & 15) << 4 | std::min(Bits(rounded[kJpegZigzag[k]]), 10))];
            }
            if (previous < 63) ++counts[0];
        }
}

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline F8 Load(const float* p) {
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline F8 Splat(float f) { return F8{f, f, f, f, f, f, f, f}; }

// The least (greatest) of the 8 lanes, by halving.
[[gnu::always_inline]] inline float LaneMin(F8 v) {
    F8 s = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = (F8)(((I8)(v < s) & (I8)v) | (~(I8)(v < s) & (I8)s));
    s = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v = (F8)(((I8)(v < s) & (I8)v) | (~(I8)(v < s) & (I8)s));
    return std::min(v[0], v[1]);
}
[[gnu::always_inline]] inline int LaneMax(I8 v) {
    I8 s = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = ((v > s) & v) | (~(v > s) & s);
    s = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v = ((v > s) & v) | (~(v > s) & s);
    return std::max(v[0], v[1]);
}

// Lambda of the rate-distortion trade-off, in bits per squared quantiser
// step, and the lowest AC positions (zigzag 1 and 2) that trellis never sets
// to 0: in smooth areas their loss shows as blocks. Measured over the
// benchmark photos: lambda 11 gave the best BD-rate on SSIMULACRA2 (-17 %)
// but only -9 % on Butteraugli, whose worst-spot score suffers most from
// zeroed ones; 16 with the two kept positions gave about -16 % and -12 %.
// A lambda that falls with a block's AC energy (masking, as in other
// trellis encoders) lay on the same trade-off curve, so it stays constant.
constexpr float kLambda = 16.0f;
constexpr int kKeptLowPositions = 2;

// One block's trellis search, in steps so that two blocks can be searched
// side by side: each position's search waits on the one before it, and the
// other block's work fills that wait.
struct TTrellis {
    int16_t* B;
    float X[64]; // magnitudes in quantiser steps, zigzag order
    int End;     // the last position that rounds to nonzero
    // ZeroCost[k]: the weighted error of zeroing positions 1..k. Positions
    // after End are 0 on every path; their error is left out of all costs.
    float ZeroCost[72];
    // Cost[j]: the cheapest path ending with a nonzero value at position j;
    // +inf where j rounds to 0 and past the current position, so that the
    // predecessor loop needs neither a list nor a scalar tail.
    float Cost[72];
    int From[64], Value[64];
    int Nodes[64], NodeCount;
    int FirstAllowed; // nodes before it would skip a position that must stay nonzero
    int Positions[64], PositionCount; // the positions that round to nonzero, in order
};

// False when the block has nothing to search (every AC position rounds to 0).
[[gnu::always_inline]] inline bool StartTrellis(TTrellis& t, int16_t* b, const float* stepInverse) {
    t.B = b;
    float natural[64];
    for (int i = 0; i < 64; ++i) natural[i] = float(std::abs(b[i])) * stepInverse[i];
    t.End = 0;
    t.PositionCount = 0;
    // Without branches: whether a noisy block's position rounds to 0 is a
    // coin toss that a branch would mispredict half the time.
    for (int k = 1; k < 64; ++k) {
        const float v = natural[kJpegZigzag[k]];
        const bool nonzero = v >= 0.5f;
        t.X[k] = v;
        t.Positions[t.PositionCount] = k;
        t.PositionCount += nonzero;
        t.End = nonzero ? k : t.End;
    }
    b[0] = int16_t(Round(float(b[0]) * stepInverse[0]));
    if (t.End == 0) {
        for (int k = 1; k < 64; ++k) b[k] = 0;
        return false;
    }
    t.ZeroCost[0] = 0;
    for (int k = 1; k <= t.End; ++k) t.ZeroCost[k] = t.ZeroCost[k - 1] + kLambda * t.X[k] * t.X[k];
    std::fill(std::begin(t.Cost), std::end(t.Cost), std::numeric_limits<float>::infinity());
    std::fill(t.ZeroCost + t.End + 1, std::end(t.ZeroCost), 0.0f);
    t.NodeCount = 1;
    t.Nodes[0] = 0;
    t.Cost[0] = 0;
    t.FirstAllowed = 0;
    return true;
}

// The best path to position k, one that rounds to nonzero.
[[gnu::always_inline]] inline void TrellisStep(TTrellis& t, int k, const TRates& rates) {
    const float lambda = kLambda;
    const float xk = t.X[k];
    const int top = std::min(Round(xk), 1023);
    // Candidates: the rounded value and the largest value of the next
    // smaller size class (within a class the bits are the same; classes
    // further down never won on the benchmark photos). The rounded one
    // wins ties, and of equal predecessors the latest.
    const int topSize = Bits(top);
    const int lowSize = std::max(topSize - 1, 1);
    const int low = (1 << lowSize) - 1;
    const float d = xk - float(top), e = xk - float(low);
    const F8 own1 = Splat(lambda * d * d + float(topSize));
    const F8 own2 = Splat(lambda * e * e + float(lowSize));
    const F8 before = Splat(t.ZeroCost[k - 1]);
    const float* zrl = rates.Zrl + (64 - k);
    const float* run1 = rates.ByRun[topSize] + (64 - k);
    const float* run2 = rates.ByRun[lowSize] + (64 - k);
    // The sums of the plain loop over predecessors, in its order, lane
    // by lane: the bits do not depend on the vector width.
    F8 min1 = Splat(std::numeric_limits<float>::infinity()), min2 = min1;
    I8 at1 = {}, at2 = {};
    I8 index = I8{0, 1, 2, 3, 4, 5, 6, 7} + t.Nodes[t.FirstAllowed];
    for (int j = t.Nodes[t.FirstAllowed]; j < k; j += 8, index += 8) {
        const F8 path = (Load(t.Cost + j) + (before - Load(t.ZeroCost + j))) + Load(zrl + j);
        const F8 c1 = (path + Load(run1 + j)) + own1;
        const F8 c2 = (path + Load(run2 + j)) + own2;
        const I8 take1 = c1 <= min1, take2 = c2 <= min2;
        min1 = (F8)((take1 & (I8)c1) | (~take1 & (I8)min1));
        min2 = (F8)((take2 & (I8)c2) | (~take2 & (I8)min2));
        at1 = (take1 & index) | (~take1 & at1);
        at2 = (take2 & index) | (~take2 & at2);
    }
    const float best1 = LaneMin(min1), best2 = LaneMin(min2);
    const int from1 = LaneMax(((I8)(min1 == Splat(best1))) & at1);
    const int from2 = LaneMax(((I8)(min2 == Splat(best2))) & at2);
    const bool lower = topSize > 1 && best2 < best1;
    t.Cost[k] = lower ? best2 : best1;
    t.From[k] = lower ? from2 : from1;
    t.Value[k] = lower ? low : top;
    t.Nodes[t.NodeCount++] = k;
    if (k <= kKeptLowPositions) t.FirstAllowed = t.NodeCount - 1;
}

// The end (after which position the block stops: EOB unless at 63), and
// the values of the best path into the block.
[[gnu::always_inline]] inline void FinishTrellis(TTrellis& t, const TRates& rates) {
    int last = 0;
    float best = t.FirstAllowed > 0 ? 1e30f : t.ZeroCost[t.End] + rates.Symbol[0];
    for (int n = std::max(1, t.FirstAllowed); n < t.NodeCount; ++n) {
        const int j = t.Nodes[n];
        const float c = t.Cost[j] + (t.ZeroCost[t.End] - t.ZeroCost[j]) + (j < 63 ? rates.Symbol[0] : 0.0f);
        const bool better = c < best;
        best = better ? c : best;
        last = better ? j : last;
    }
    int16_t result[64] = {};
    for (int j = last; j > 0; j = t.From[j]) {
        const int sign = t.B[kJpegZigzag[j]] >> 15; // -1 or 0, without a branch on a coin toss
        result[j] = int16_t((t.Value[j] ^ sign) - sign);
    }
    for (int k = 1; k < 64; ++k) t.B[k] = result[k];
}

// Trellis quantisation of one block row: natural order in, zigzag out.
PM_VECTOR_CLONES_BY_VALUE void TrellisRow(int16_t* blocks, int32_t count, const float* stepInverse,
                                          const TRates& rates) {
    TTrellis pair[2];
    for (int32_t col = 0; col < count; col += 2) {
        const bool both = col + 1 < count;
        const bool a = StartTrellis(pair[0], blocks + size_t(col) * 64, stepInverse);
        const bool b = both && StartTrellis(pair[1], blocks + size_t(col + 1) * 64, stepInverse);
        const int na = a ? pair[0].PositionCount : 0, nb = b ? pair[1].PositionCount : 0;
        const int shared = std::min(na, nb);
        for (int n = 0; n < shared; ++n) {
            TrellisStep(pair[0], pair[0].Positions[n], rates);
            TrellisStep(pair[1], pair[1].Positions[n], rates);
        }
        for (int n = shared; n < na; ++n) TrellisStep(pair[0], pair[0].Positions[n], rates);
        for (int n = shared; n < nb; ++n) TrellisStep(pair[1], pair[1].Positions[n], rates);
        if (a) FinishTrellis(pair[0], rates);
        if (b) FinishTrellis(pair[1], rates);
    }
}

} // namespace

std::array<std::array<uint16_t, 64>, 2> CompactQuantTables(int32_t quality) {
    const double q = EffectiveQuality(std::clamp(quality, 1, 100));
    // The Robidoux table, tilted by 20 % from the lowest to the highest
    // frequency: measured the best of 0 to 100 % (bench/quality.sh).
    double base[64];
    for (int i = 0; i < 64; ++i) {
        const int row = i / 8, column = i % 8; // frequency indices
        base[i] = kRobidoux[i] * (0.9 + 0.2 * double(row + column) / 14.0);
    }
    return {ScaledTable(base, q), ScaledTable(base, q)};
}

void MakeCompactJpeg(const TImage& image, int32_t quality, TCompactJpeg& out) {
    out.Quant = CompactQuantTables(quality);
    const int32_t mcuCols = (image.Width + 15) / 16, mcuRows = (image.Height + 15) / 16;
    for (int c = 0; c < 3; ++c) {
        TCompactJpeg::TPlane& p = out.Planes[size_t(c)];
        p.WidthInBlocks = c == 0 ? mcuCols * 2 : mcuCols;
        p.HeightInBlocks = c == 0 ? mcuRows * 2 : mcuRows;
        p.Blocks.resize(size_t(p.WidthInBlocks) * size_t(p.HeightInBlocks) * 64);
    }
    ParallelFor(
        mcuRows,
        [&](int64_t begin, int64_t end) {
            std::vector<float> ws;
            for (int64_t r = begin; r < end; ++r) TransformMcuRow(image, int32_t(r), out, ws);
        },
        4);

    std::array<uint32_t, 256> luma{}, chroma{};
    CountSymbols(out.Planes[0], out.Quant[0].data(), luma);
    CountSymbols(out.Planes[1], out.Quant[1].data(), chroma);
    CountSymbols(out.Planes[2], out.Quant[1].data(), chroma);
    const TRates rates[2] = {RatesFromCounts(luma), RatesFromCounts(chroma)};
    for (int c = 0; c < 3; ++c) {
        TCompactJpeg::TPlane& p = out.Planes[size_t(c)];
        const TRates& rate = rates[c == 0 ? 0 : 1];
        float stepInverse[64];
        for (int i = 0; i < 64; ++i) stepInverse[i] = 1.0f / (kFix * float(out.Quant[c == 0 ? 0 : 1][size_t(i)]));
        ParallelFor(
            p.HeightInBlocks,
            [&](int64_t begin, int64_t end) {
                for (int64_t row = begin; row < end; ++row)
                    TrellisRow(p.Block(int32_t(row), 0), p.WidthInBlocks, stepInverse, rate);
            },
            8);
    }
}

} // namespace pm
