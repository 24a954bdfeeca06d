#include "imaging/Resize.Sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// acc[x] += weight * row[x]; 16-bit operands, so the multiply vectorises as
// a widening one.
PM_VECTOR_CLONES void AddWeighted(int32_t* acc, const uint8_t* row, int16_t weight, size_t count) {
    for (size_t x = 0; x < count; ++x) acc[x] += int32_t(weight) * int32_t(int16_t(row[x]));
}

// Trunc(v + strength / 10 * (v - mean)), exactly, clamped to a byte.
inline uint8_t Sharpened(int32_t v, int32_t mean, int32_t strength) {
    return uint8_t(std::clamp((10 * v + strength * (v - mean)) / 10, 0, 255));
}

// Bytes [from, to) of a row whose pixels all have the full neighbourhood of
// 4 x 4 pixels, so the mean is the sum shifted by 4 (sums are never
// negative); columns as in SharpenImage. Branch-free, so it vectorises.
PM_VECTOR_CLONES void SharpenInterior(const uint8_t* p, const int32_t* columns, const int32_t* strength,
                                      uint8_t* out, size_t from, size_t to) {
    static_assert(kNeighbourhood == 2, "the four columns below");
    for (size_t k = from; k < to; ++k) {
        const int32_t sum = columns[k - 6] + columns[k - 3] + columns[k + 3] + columns[k + 6];
        out[k] = Sharpened(p[k], sum >> 4, strength[k]);
    }
}

// Separable blur of a byte map with clamped edges: rows first, then columns,
// each result rounded as (sum + 32768) >> 16.
std::vector<uint8_t> BlurMap(const std::vector<uint8_t>& map, int32_t width, int32_t height) {
    const std::vector<int32_t> kernel = SharpenBlurKernel();
    const int32_t radius = int32_t(kernel.size() / 2);
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> across(w * h), out(w * h);

    // The edge map is 255 almost everywhere. As the weights sum to 65536, a
    // row's sums are 255 * 65536 less what each value below 255 takes away:
    // the same integers, computed only around those values.
    constexpr int32_t kFull = 32768 + 255 * 65536;
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        std::vector<uint8_t> padded(w + 2 * size_t(radius));
        std::vector<int32_t> acc(w);
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* row = map.data() + size_t(y) * w;
            uint8_t* dst = across.data() + size_t(y) * w;
            if (std::all_of(row, row + w, [](uint8_t v) { return v == 255; })) {
                std::fill(dst, dst + w, uint8_t(255));
                continue;
            }
            for (size_t i = 0; i < padded.size(); ++i)
                padded[i] = row[std::clamp<int64_t>(int64_t(i) - radius, 0, width - 1)];
            std::fill(acc.begin(), acc.end(), kFull);
            const int64_t taps = int64_t(kernel.size());
            for (int64_t i = 0; i < int64_t(padded.size()); ++i) {
                const int32_t deficit = 255 - padded[size_t(i)];
                if (deficit == 0) continue;
                // Padded position i is tap k of output x = i - k.
                const int64_t k0 = std::max<int64_t>(0, i - int64_t(w) + 1), k1 = std::min<int64_t>(taps - 1, i);
                for (int64_t k = k0; k <= k1; ++k) acc[size_t(i - k)] -= kernel[size_t(k)] * deficit;
            }
            for (size_t x = 0; x < w; ++x) dst[x] = uint8_t(acc[x] >> 16);
        }
    }, Grain(int64_t(w) * 4));

    // Rows of the row pass that are 255 throughout (far from any edge), as a
    // running count: an output row whose every tap row is such a row is the
    // same for every column, computed once.
    std::vector<int32_t> fullBefore(h + 1, 0);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = across.data() + y * w;
        fullBefore[y + 1] = fullBefore[y] + (std::all_of(row, row + w, [](uint8_t v) { return v == 255; }) ? 1 : 0);
    }
    int64_t total = 32768;
    for (int32_t k : kernel) total += int64_t(k) * 255;
    const uint8_t fullValue = uint8_t(total >> 16);
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        std::vector<int32_t> acc(w);
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t ya = std::clamp<int64_t>(y - radius, 0, height - 1);
            const int64_t yb = std::clamp<int64_t>(y + radius, 0, height - 1);
            if (fullBefore[size_t(yb) + 1] - fullBefore[size_t(ya)] == yb - ya + 1) {
                uint8_t* dst = out.data() + size_t(y) * w;
                std::fill(dst, dst + w, fullValue);
                continue;
            }
            std::fill(acc.begin(), acc.end(), 32768);
            for (size_t k = 0; k < kernel.size(); ++k) {
                const int64_t sy = std::clamp<int64_t>(y + int64_t(k) - radius, 0, height - 1);
                AddWeighted(acc.data(), across.data() + size_t(sy) * w, int16_t(kernel[k]), w);
            }
            uint8_t* dst = out.data() + size_t(y) * w;
            for (size_t x = 0; x < w; ++x) dst[x] = uint8_t(acc[x] >> 16);
        }
    }, Grain(int64_t(w) * int64_t(kernel.size())));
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
            const uint8_t* px = image.Row(int32_t(y));
            uint8_t* g = grey.data() + size_t(y) * w;
            for (size_t x = 0; x < w; ++x, px += 3) g[x] = uint8_t((21 * px[2] + 71 * px[1] + 8 * px[0]) / 100);
        }
    }, Grain(int64_t(w)));

    const std::vector<uint8_t> band = BlurMap(DetectEdges(grey, width, height), width, height);

    // Strength per blurred edge value: Round((255 - e) / 255 * 68).
    int32_t strengthOf[256];
    for (int32_t e = 0; e < 256; ++e) strengthOf[e] = int32_t(std::nearbyint(double(255 - e) / 255.0 * kIntensity));

    std::vector<uint8_t> source;
    CopyPlane(source, image.Pixels);
    const size_t stride = w * 3;
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        // Per column and channel, the sum over the neighbourhood's rows
        // without the pixel's own row; the neighbourhood sum of a pixel is
        // then the sum of these over its columns without its own column.
        std::vector<int32_t> columns(stride);
        std::vector<int32_t> strength(stride); // per byte: the strength of its pixel
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* e = band.data() + size_t(y) * w;
            bool any = false;
            for (size_t x = 0; x < w; ++x) {
                const int32_t st = strengthOf[e[x]];
                any |= st != 0;
                strength[3 * x] = strength[3 * x + 1] = strength[3 * x + 2] = st;
            }
            if (!any) continue;
            const int64_t ya = std::max<int64_t>(0, y - kNeighbourhood);
            const int64_t yb = std::min<int64_t>(height - 1, y + kNeighbourhood);
            std::fill(columns.begin(), columns.end(), 0);
            for (int64_t ny = ya; ny <= yb; ++ny) {
                if (ny == y) continue;
                const uint8_t* row = source.data() + size_t(ny) * stride;
                for (size_t k = 0; k < stride; ++k) columns[k] += row[k];
            }
            const int32_t rows = int32_t(yb - ya);
            const uint8_t* p = source.data() + size_t(y) * stride;
            uint8_t* out = image.Pixels.data() + size_t(y) * stride;
            // A strength of 0 gives back the pixel itself, so every pixel of
            // the row can take the same formula.
            size_t interiorFrom = 0, interiorTo = 0; // bytes of pixels with four columns and four rows
            if (rows == 2 * kNeighbourhood && width > 2 * kNeighbourhood) {
                interiorFrom = 3 * size_t(kNeighbourhood);
                interiorTo = stride - 3 * size_t(kNeighbourhood);
                SharpenInterior(p, columns.data(), strength.data(), out, interiorFrom, interiorTo);
            }
            for (int64_t x = 0; x < width; ++x) {
                if (size_t(x) * 3 >= interiorFrom && size_t(x) * 3 < interiorTo) continue;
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
                    out[k] = Sharpened(p[k], mean, st);
                }
            }
        }
    }, Grain(int64_t(w) * 4));
}

} // namespace pm
