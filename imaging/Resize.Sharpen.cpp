#include "imaging/Resize.Sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "imaging/Resize.EdgeDetect.h"
#include "imaging/Resize.Parallel.h"

namespace pm {
namespace {

constexpr int32_t kIntensity = 68;  // strength on an edge, in tenths
constexpr double kBlurSigma = 4.0;
constexpr int32_t kNeighbourhood = 2; // radius of the mean the pixel is pushed from

int64_t Grain(int64_t perRow) { return std::max<int64_t>(1, (int64_t(1) << 16) / std::max<int64_t>(1, perRow)); }

// Separable blur of a byte map with clamped edges: rows first, then columns,
// each result rounded as (sum + 32768) >> 16.
std::vector<uint8_t> BlurMap(const std::vector<uint8_t>& map, int32_t width, int32_t height) {
    const std::vector<int32_t> kernel = SharpenBlurKernel();
    const int32_t radius = int32_t(kernel.size() / 2);
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> across(w * h), out(w * h);

    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        std::vector<uint8_t> padded(w + 2 * size_t(radius));
        std::vector<int32_t> acc(w);
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* row = map.data() + size_t(y) * w;
            for (size_t i = 0; i < padded.size(); ++i)
                padded[i] = row[std::clamp<int64_t>(int64_t(i) - radius, 0, width - 1)];
            std::fill(acc.begin(), acc.end(), 32768);
            for (size_t k = 0; k < kernel.size(); ++k) {
                const int32_t weight = kernel[k];
                const uint8_t* from = padded.data() + k;
                for (size_t x = 0; x < w; ++x) acc[x] += weight * int32_t(from[x]);
            }
            uint8_t* dst = across.data() + size_t(y) * w;
            for (size_t x = 0; x < w; ++x) dst[x] = uint8_t(acc[x] >> 16);
        }
    }, Grain(int64_t(w) * int64_t(kernel.size())));

    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        std::vector<int32_t> acc(w);
        for (int64_t y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 32768);
            for (size_t k = 0; k < kernel.size(); ++k) {
                const int32_t weight = kernel[k];
                const int64_t sy = std::clamp<int64_t>(y + int64_t(k) - radius, 0, height - 1);
                const uint8_t* from = across.data() + size_t(sy) * w;
                for (size_t x = 0; x < w; ++x) acc[x] += weight * int32_t(from[x]);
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

    const std::vector<uint8_t> source = image.Pixels;
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t ya = std::max<int64_t>(0, y - kNeighbourhood);
            const int64_t yb = std::min<int64_t>(height - 1, y + kNeighbourhood);
            for (int64_t x = 0; x < width; ++x) {
                const int32_t e = band[size_t(y) * w + size_t(x)];
                const int32_t strength = int32_t(std::nearbyint(double(255 - e) / 255.0 * kIntensity));
                if (strength == 0) continue;
                const int64_t xa = std::max<int64_t>(0, x - kNeighbourhood);
                const int64_t xb = std::min<int64_t>(width - 1, x + kNeighbourhood);
                // Pixels off the pixel's own row and column. There are none in
                // a one-pixel-high or -wide image, but its only row is the
                // bottom row (only column the leftmost), which the edge map
                // keeps clear, so strength is 0 there and the mean unused.
                const int32_t count = int32_t((yb - ya) * (xb - xa));
                int32_t sum[3] = {0, 0, 0};
                for (int64_t ny = ya; ny <= yb; ++ny) {
                    if (ny == y) continue;
                    const uint8_t* row = source.data() + size_t(ny) * w * 3;
                    for (int64_t nx = xa; nx <= xb; ++nx) {
                        if (nx == x) continue;
                        for (int c = 0; c < 3; ++c) sum[c] += row[size_t(nx) * 3 + size_t(c)];
                    }
                }
                const uint8_t* p = source.data() + (size_t(y) * w + size_t(x)) * 3;
                uint8_t* out = image.Pixels.data() + (size_t(y) * w + size_t(x)) * 3;
                for (int c = 0; c < 3; ++c) {
                    const int32_t v = p[c];
                    const int32_t mean = count == 0 ? 0 : sum[c] / count;
                    // Trunc(v + strength / 10 * (v - mean)), exactly.
                    const int32_t sharpened = (10 * v + strength * (v - mean)) / 10;
                    out[c] = uint8_t(std::clamp(sharpened, 0, 255));
                }
            }
        }
    }, Grain(int64_t(w) * 4));
}

} // namespace pm
