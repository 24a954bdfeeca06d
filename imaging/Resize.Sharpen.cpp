#include "imaging/Resize.Sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/Resize.EdgeDetect.h"
#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Parallel.h"

#include "imaging/Resize.VectorClones.h"

namespace pm {
namespace {

constexpr int32_t kIntensity = 68;  // strength on an edge, in tenths
constexpr double kBlurSigma = 4.0;
constexpr int32_t kNeighbourhood = 2; // radius of the mean the pixel is pushed from

int64_t Grain(int64_t perRow) { return std::max<int64_t>(1, (int64_t(1) << 16) / std::max<int64_t>(1, perRow)); }

// Trunc(v + strength / 10 * (v - mean)), exactly, clamped to a byte. Every
// intermediate lies within -17340..19890, so 16-bit lanes hold it; the
// division by 10 (toward zero) is the multiply-high by 0x6667, shift by 2
// and sign correction that is exact for every 16-bit value (the magic
// number for 10 of Hacker's Delight, chapter 10), as compilers emit it only
// for 32-bit lanes.
inline int16_t Sharpened(int16_t v, int16_t mean, int16_t strength) {
    const int16_t t = int16_t(10 * v + strength * int16_t(v - mean));
    const int16_t high = int16_t((int32_t(t) * 26215) >> 16);
    const int16_t q = int16_t(int16_t(high >> 2) - int16_t(t >> 15));
    return std::clamp<int16_t>(q, 0, 255);
}

// Bytes [from, to) of a row whose pixels all have the full neighbourhood of
// 4 x 4 pixels, so the mean is the sum shifted by 4 (sums are at most 4080);
// columns as in SharpenImage. Branch-free, so it vectorises.
PM_VECTOR_CLONES void SharpenInterior(const uint8_t* p, const int16_t* columns, const int16_t* strength, uint8_t* out,
                                      size_t from, size_t to) {
    static_assert(kNeighbourhood == 2, "the four columns below");
    for (size_t k = from; k < to; ++k) {
        const int16_t sum = int16_t(columns[k - 6] + columns[k - 3] + columns[k + 3] + columns[k + 6]);
        out[k] = uint8_t(Sharpened(int16_t(p[k]), int16_t(sum >> 4), strength[k]));
    }
}

// columns[k] = the sum of rows[0..count)[k].
PM_VECTOR_CLONES void SumRows(const uint8_t* const* rows, size_t count, int16_t* columns, size_t n) {
    if (count == 4) {
        const uint8_t *a = rows[0], *b = rows[1], *c = rows[2], *d = rows[3];
        for (size_t k = 0; k < n; ++k) columns[k] = int16_t(a[k] + b[k] + c[k] + d[k]);
        return;
    }
    for (size_t k = 0; k < n; ++k) columns[k] = 0;
    for (size_t r = 0; r < count; ++r)
        for (size_t k = 0; k < n; ++k) columns[k] = int16_t(columns[k] + rows[r][k]);
}

PM_VECTOR_CLONES uint8_t MinOf(const uint8_t* v, size_t n) {
    uint8_t m = 255;
    for (size_t k = 0; k < n; ++k) m = std::min(m, v[k]);
    return m;
}

// out[3x + c] = in[x] for the three channels.
PM_VECTOR_CLONES void Triple(const int16_t* in, int16_t* out, size_t n) {
    for (size_t x = 0; x < n; ++x) {
        out[3 * x] = in[x];
        out[3 * x + 1] = in[x];
        out[3 * x + 2] = in[x];
    }
}

PM_VECTOR_CLONES void GreyRow(const uint8_t* px, uint8_t* g, size_t n) {
    for (size_t x = 0; x < n; ++x)
        g[x] = uint8_t(uint16_t(21 * px[3 * x + 2] + 71 * px[3 * x + 1] + 8 * px[3 * x]) / 100);
}

constexpr size_t kTaps = 35;     // the kernel's length, k = -17..17
constexpr size_t kTapsRoom = 40; // padded with zero weights to whole vectors

// acc[m] -= weights[m] for the padded taps: one map pixel below 255.
PM_VECTOR_CLONES void SubtractTaps(int32_t* acc, const int32_t* weights) {
    for (size_t m = 0; m < kTapsRoom; ++m) acc[m] -= weights[m];
}

constexpr size_t kBlock = 8;                 // output rows of the column pass at once
constexpr size_t kSpan = kBlock + kTaps - 1; // the input rows they read
constexpr size_t kChunk = 128;               // columns per narrowing

// Eight output rows of the column pass: out[o][x] = (32768 + sum over k of
// kernel[k] * taps[o + k][x]) >> 16, in float: every product and partial
// sum is an integer below 2^24, so float adds them exactly in any order.
// Each input row is loaded once for all eight outputs; padded holds the
// kernel at padded[kBlock - 1 + k] between zeros, so that every output takes
// every input row (a zero weight adds exactly nothing).
PM_VECTOR_CLONES void BlurBlock(const float* const* taps, const float* padded, uint8_t* const* out, size_t n) {
    typedef float F8 __attribute__((vector_size(32)));
    typedef int32_t I8 __attribute__((vector_size(32)));
    // Local copies: the byte stores below could otherwise alias them.
    const float* in[kSpan];
    std::copy_n(taps, kSpan, in);
    F8 weight[kSpan + kBlock]; // splat once: a baseline build would splat through memory on every use
    for (size_t k = 0; k < kSpan + kBlock; ++k) weight[k] = F8{} + padded[k];
    int32_t quotient[kBlock][kChunk];
    for (size_t x0 = 0; x0 < n; x0 += kChunk) {
        const size_t m = std::min(kChunk, n - x0);
        size_t x = 0;
        for (; x + 8 <= m; x += 8) {
            F8 acc[kBlock];
            for (size_t o = 0; o < kBlock; ++o) acc[o] = F8{} + 32768.0f;
            for (size_t r = 0; r < kSpan; ++r) {
                F8 v;
                std::memcpy(&v, in[r] + x0 + x, sizeof v);
                for (size_t o = 0; o < kBlock; ++o) acc[o] += weight[kBlock - 1 + r - o] * v;
            }
            for (size_t o = 0; o < kBlock; ++o) {
                const I8 q = __builtin_convertvector(acc[o], I8) >> 16;
                std::memcpy(&quotient[o][x], &q, sizeof q);
            }
        }
        for (; x < m; ++x)
            for (size_t o = 0; o < kBlock; ++o) {
                float acc = 32768.0f;
                for (size_t k = 0; k < kTaps; ++k) acc += padded[kBlock - 1 + k] * in[o + k][x0 + x];
                quotient[o][x] = int32_t(acc) >> 16;
            }
        // Narrowed in plain loops, which vectorise to packs.
        for (size_t o = 0; o < kBlock; ++o) {
            uint8_t* dst = out[o] + x0;
            const int32_t* q = quotient[o];
            for (size_t k = 0; k < m; ++k) dst[k] = uint8_t(q[k]);
        }
    }
}

// Separable blur of a byte map of 0 and 255 with clamped edges: rows first,
// then columns, each result rounded as (sum + 32768) >> 16.
std::vector<uint8_t> BlurMap(const std::vector<uint8_t>& map, int32_t width, int32_t height) {
    const std::vector<int32_t> kernel = SharpenBlurKernel();
    const int32_t radius = int32_t(kernel.size() / 2);
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> out(w * h);
    auto full = [](const uint8_t* row, size_t n) { return std::memchr(row, 0, n) == nullptr; };
    if (full(map.data(), map.size())) {
        std::fill(out.begin(), out.end(), uint8_t(255));
        return out;
    }

    // The map is 255 almost everywhere. As the weights sum to 65536, a row's
    // sums are 255 * 65536 less 255 * the weight of each tap on a 0: the
    // same integers, computed only around the map's zeros.
    constexpr int32_t kFull = 32768 + 255 * 65536;
    std::vector<int32_t> weights(kTapsRoom, 0);
    for (size_t m = 0; m < kTaps; ++m) weights[m] = 255 * kernel[m];
    // Rows of the row pass are spaced by a little more than a row: a width
    // of a power of two would put all 35 rows one output row reads into the
    // same cache set.
    const size_t pitch = w + 16;
    const std::unique_ptr<float[]> across(new float[pitch * h]); // every row is written first
    AdviseHugePages(across.get(), pitch * h * sizeof(float));
    std::vector<uint8_t> fullRow(h);
    ParallelFor(
        height,
        [&](int64_t y0, int64_t y1) {
            // acc[x + 34] is output x; a zero at padded position i (source
            // column i - 17, clamped) takes weights[m] from acc[i + m].
            std::vector<int32_t> acc(w + 2 * kTaps + kTapsRoom);
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* row = map.data() + size_t(y) * w;
                float* dst = across.get() + size_t(y) * pitch;
                fullRow[size_t(y)] = full(row, w) ? 1 : 0;
                if (fullRow[size_t(y)]) {
                    std::fill(dst, dst + w, 255.0f);
                    continue;
                }
                std::fill(acc.begin(), acc.end(), kFull);
                // Padded positions 0..16 repeat column 0, the last 17 column w - 1.
                if (row[0] == 0)
                    for (size_t i = 0; i < size_t(radius); ++i) SubtractTaps(acc.data() + i, weights.data());
                for (size_t x = 0; x < w;) {
                    uint64_t word = 0;
                    if (x + 8 <= w) std::memcpy(&word, row + x, sizeof word);
                    if (word == ~uint64_t(0)) {
                        x += 8;
                        continue;
                    }
                    if (row[x] == 0) SubtractTaps(acc.data() + x + size_t(radius), weights.data());
                    ++x;
                }
                if (row[w - 1] == 0)
                    for (size_t i = w + size_t(radius); i < w + 2 * size_t(radius); ++i)
                        SubtractTaps(acc.data() + i, weights.data());
                for (size_t x = 0; x < w; ++x) dst[x] = float(acc[x + kTaps - 1] >> 16);
            }
        },
        Grain(int64_t(w) * 4));

    // Rows of the row pass that are 255 throughout (far from any edge), as a
    // running count: an output row whose every tap row is such a row is the
    // same for every column, computed once.
    std::vector<int32_t> fullBefore(h + 1, 0);
    for (size_t y = 0; y < h; ++y) fullBefore[y + 1] = fullBefore[y] + fullRow[y];
    int64_t total = 32768;
    for (int32_t k : kernel) total += int64_t(k) * 255;
    const uint8_t fullValue = uint8_t(total >> 16);
    std::vector<float> padded(kSpan + kBlock, 0.0f);
    for (size_t k = 0; k < kTaps; ++k) padded[kBlock - 1 + k] = float(kernel[k]);
    ParallelFor((height + int64_t(kBlock) - 1) / int64_t(kBlock),
                [&](int64_t b0, int64_t b1) {
                    std::vector<uint8_t> spare(w); // output rows past the image
                    const float* taps[kSpan];
                    uint8_t* rows[kBlock];
                    for (int64_t y = b0 * int64_t(kBlock); y < std::min<int64_t>(b1 * int64_t(kBlock), height);
                         y += int64_t(kBlock)) {
                        const int64_t last = std::min<int64_t>(y + int64_t(kBlock), height) - 1;
                        const int64_t ya = std::clamp<int64_t>(y - radius, 0, height - 1);
                        const int64_t yb = std::clamp<int64_t>(last + radius, 0, height - 1);
                        if (fullBefore[size_t(yb) + 1] - fullBefore[size_t(ya)] == yb - ya + 1) {
                            std::fill(out.data() + size_t(y) * w, out.data() + size_t(last + 1) * w, fullValue);
                            continue;
                        }
                        for (size_t r = 0; r < kSpan; ++r)
                            taps[r] = across.get() +
                                      size_t(std::clamp<int64_t>(y + int64_t(r) - radius, 0, height - 1)) * pitch;
                        for (size_t o = 0; o < kBlock; ++o)
                            rows[o] = y + int64_t(o) <= last ? out.data() + (size_t(y) + o) * w : spare.data();
                        BlurBlock(taps, padded.data(), rows, w);
                    }
                },
                Grain(int64_t(w) * int64_t(kTaps) * int64_t(kBlock)));
    return out;
}

} // namespace

std::vector<int32_t> SharpenBlurKernel() {
    std::vector<double> g;
    double total = 0;
    for (int k = -100; k <= 100; ++k) {
        const double t = double(k) / kBlurSigma;
        g.push_back(std::exp(-t * t / 2));
        total += g.back();
    }
    std::vector<int32_t> kernel;
    for (double v : g) kernel.push_back(int32_t(std::nearbyint(v * 65536.0 / total)));
    size_t lo = 0, hi = kernel.size();
    while (hi - lo > 1 && kernel[lo] == 0 && kernel[hi - 1] == 0) {
        ++lo;
        --hi;
    }
    return std::vector<int32_t>(kernel.begin() + std::ptrdiff_t(lo), kernel.begin() + std::ptrdiff_t(hi));
}

void SharpenImage(TImage& image) {
    if (image.Empty()) return;
    const int32_t width = image.Width, height = image.Height;
    const size_t w = size_t(width), h = size_t(height);

    std::vector<uint8_t> grey(w * h);
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            GreyRow(image.Row(int32_t(y)), grey.data() + size_t(y) * w, w);
        }
    }, Grain(int64_t(w)));

    const std::vector<uint8_t> band = BlurMap(DetectEdges(grey, width, height), width, height);

    // Strength per blurred edge value: Round((255 - e) / 255 * 68).
    int16_t strengthOf[256];
    for (int32_t e = 0; e < 256; ++e) strengthOf[e] = int16_t(std::nearbyint(double(255 - e) / 255.0 * kIntensity));
    int32_t calm = 256; // map values from here on have strength 0
    while (calm > 0 && strengthOf[calm - 1] == 0) --calm;

    // The unsharpened rows a pixel reads: its band's rows above it are kept
    // in a small ring before they are overwritten, and the rows just outside
    // its band (which a neighbouring band may already have changed) are
    // copied before the bands start. No full copy of the image is made.
    const size_t stride = w * 3;
    const int32_t threads = MaxThreads();
    const size_t bands = threads <= 1 ? 1 : std::clamp<size_t>(h / 32, 1, size_t(threads) * 4);
    std::vector<size_t> bandStart(bands + 1);
    for (size_t b = 0; b <= bands; ++b) bandStart[b] = h * b / bands;
    constexpr size_t kReach = size_t(kNeighbourhood);
    std::vector<uint8_t> edges((bands + 1) * 2 * kReach * stride); // rows start - 2 .. start + 1 of each band
    for (size_t b = 1; b < bands; ++b)
        for (size_t i = 0; i < 2 * kReach; ++i) {
            const size_t y = bandStart[b] - kReach + i;
            if (y < h) std::copy_n(image.Row(int32_t(y)), stride, edges.data() + (b * 2 * kReach + i) * stride);
        }
    ParallelFor(
        int64_t(bands),
        [&](int64_t b0, int64_t b1) {
            const size_t y0 = bandStart[size_t(b0)], y1 = bandStart[size_t(b1)];
            constexpr size_t kRing = 8; // this band's rows y - 2 .. y + 2, by y % 8
            std::vector<uint8_t> ring(kRing * stride);
            auto original = [&](int64_t ny) -> const uint8_t* {
                const size_t r = size_t(ny);
                if (r < y0) return edges.data() + (size_t(b0) * 2 * kReach + (r + kReach - y0)) * stride;
                if (r >= y1) return edges.data() + (size_t(b1) * 2 * kReach + (r + kReach - y1)) * stride;
                return ring.data() + (r % kRing) * stride;
            };
            // Per column and channel, the sum over the neighbourhood's rows
            // without the pixel's own row; the neighbourhood sum of a pixel is
            // then the sum of these over its columns without its own column.
            std::vector<int16_t> columns(stride);
            std::vector<int16_t> pixelStrength(w), strength(stride); // per pixel, and per byte for its pixel
            // The band's first rows, as they are before any change.
            for (size_t y = y0; y < std::min(y1, y0 + kReach); ++y)
                std::copy_n(image.Row(int32_t(y)), stride, ring.data() + (y % kRing) * stride);
            for (int64_t y = int64_t(y0); y < int64_t(y1); ++y) {
                // Row y + 2 joins the ring before row y changes; row y - 2,
                // whose place it takes, is no longer read.
                if (size_t(y) + kReach < y1)
                    std::copy_n(image.Row(int32_t(y + int64_t(kReach))), stride,
                                ring.data() + ((size_t(y) + kReach) % kRing) * stride);
                const uint8_t* e = band.data() + size_t(y) * w;
                if (MinOf(e, w) >= calm) continue;
                for (size_t x = 0; x < w; ++x) pixelStrength[x] = strengthOf[e[x]];
                Triple(pixelStrength.data(), strength.data(), w);
                const int64_t ya = std::max<int64_t>(0, y - kNeighbourhood);
                const int64_t yb = std::min<int64_t>(height - 1, y + kNeighbourhood);
                const uint8_t* around[2 * kNeighbourhood];
                size_t count = 0;
                for (int64_t ny = ya; ny <= yb; ++ny)
                    if (ny != y) around[count++] = original(ny);
                SumRows(around, count, columns.data(), stride);
                const int32_t rows = int32_t(yb - ya);
                const uint8_t* p = original(y);
                uint8_t* out = image.Pixels.data() + size_t(y) * stride;
                // A strength of 0 gives back the pixel itself, so every pixel of
                // the row can take the same formula.
                size_t interiorFrom = 0, interiorTo = 0; // bytes of pixels with four columns and four rows
                if (rows == 2 * kNeighbourhood && width > 2 * kNeighbourhood) {
                    interiorFrom = 3 * size_t(kNeighbourhood);
                    interiorTo = stride - 3 * size_t(kNeighbourhood);
                    SharpenInterior(p, columns.data(), strength.data(), out, interiorFrom, interiorTo);
                }
                // The pixels left: two on each side, or all of a narrow or
                // edge row.
                const int64_t skipFrom = int64_t(interiorFrom / 3), skipTo = int64_t(interiorTo / 3);
                for (int64_t x = 0; x < width; x = x + 1 == skipFrom ? std::max(skipTo, x + 1) : x + 1) {
                    const int32_t st = strength[size_t(x) * 3];
                    if (st == 0) continue;
                    const int64_t xa = std::max<int64_t>(0, x - kNeighbourhood);
                    const int64_t xb = std::min<int64_t>(width - 1, x + kNeighbourhood);
                    // Pixels off the pixel's own row and column. There are none in
                    // a one-pixel-high or -wide image, but its only row is the
                    // bottom row (only column the leftmost), which the edge map
                    // keeps clear, so strength is 0 there and the mean unused.
                    const int32_t count = rows * int32_t(xb - xa);
                    int32_t sum[3] = {0, 0, 0};
                    for (int64_t nx = xa; nx <= xb; ++nx) {
                        if (nx == x) continue;
                        for (int c = 0; c < 3; ++c) sum[c] += columns[size_t(nx) * 3 + size_t(c)];
                    }
                    for (int c = 0; c < 3; ++c) {
                        const size_t k = size_t(x) * 3 + size_t(c);
                        const int32_t mean = count == 0 ? 0 : sum[c] / count;
                        out[k] = uint8_t(std::clamp((10 * p[k] + st * (p[k] - mean)) / 10, 0, 255));
                    }
                }
            }
        },
        1);
}

} // namespace pm
