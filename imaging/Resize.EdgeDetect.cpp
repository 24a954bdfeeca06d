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
// the gradients, top 3.5 % of the extended image), and the hysteresis walk,
// which goes on only through neighbours above the low threshold (Parker's
// recursion also walks on through weaker non-zero pixels without marking
// them) and uses an explicit stack, since a recursion as deep as a long
// contour would overflow a thread's stack on large images.
#include "imaging/Resize.EdgeDetect.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/Resize.Parallel.h"

namespace pm {
namespace {

constexpr int32_t kBorder = 27;   // wrap-around extension on every side
constexpr int32_t kOutline = 25;  // ignored band next to the extended border
constexpr float kSmoothing = 0.9f;
constexpr int32_t kWindow = 7;
constexpr double kEdgeRatio = 0.035;
constexpr int kBins = 256;

// Rows or columns per thread range for work of about `perLine` operations.
int64_t Grain(int64_t perLine) { return std::max<int64_t>(1, (int64_t(1) << 16) / std::max<int64_t>(1, perLine)); }

int32_t Wrap(int64_t v, int32_t n) {
    const int64_t r = v % n;
    return int32_t(r < 0 ? r + n : r);
}

// ISEF down the columns: in and out are W x H; out may not alias in.
void SmoothColumns(const float* in, float* out, size_t W, size_t H) {
    const float b1 = float((1.0 - double(kSmoothing)) / (1.0 + double(kSmoothing)));
    const float b2 = b1 * kSmoothing;
    ParallelFor(int64_t(W), [&](int64_t x0, int64_t x1) {
        const size_t n = size_t(x1 - x0);
        const float* src = in + x0;
        float* dst = out + x0;
        // Anticausal part first, kept in out; then the causal part walks down
        // with one row of state and adds the anticausal value of the next row.
        for (size_t x = 0; x < n; ++x) dst[(H - 1) * W + x] = b2 * src[(H - 1) * W + x];
        for (size_t r = H - 1; r-- > 0;)
            for (size_t x = 0; x < n; ++x) dst[r * W + x] = b2 * src[r * W + x] + kSmoothing * dst[(r + 1) * W + x];
        std::vector<float> causal(n);
        for (size_t x = 0; x < n; ++x) causal[x] = b1 * src[x];
        for (size_t r = 0; r < H; ++r) {
            if (r > 0)
                for (size_t x = 0; x < n; ++x) causal[x] = b1 * src[r * W + x] + kSmoothing * causal[x];
            if (r + 1 < H)
                for (size_t x = 0; x < n; ++x) dst[r * W + x] = causal[x] + dst[(r + 1) * W + x];
            else
                for (size_t x = 0; x < n; ++x) dst[r * W + x] = causal[x];
        }
    }, Grain(int64_t(H)));
}

// ISEF along the rows, in place.
void SmoothRows(float* image, size_t W, size_t H) {
    const float b1 = float((1.0 - double(kSmoothing)) / (1.0 + double(kSmoothing)));
    const float b2 = b1 * kSmoothing;
    ParallelFor(int64_t(H), [&](int64_t y0, int64_t y1) {
        std::vector<float> causal(W), anticausal(W);
        for (int64_t y = y0; y < y1; ++y) {
            float* row = image + size_t(y) * W;
            causal[0] = b1 * row[0];
            for (size_t c = 1; c < W; ++c) causal[c] = b1 * row[c] + kSmoothing * causal[c - 1];
            anticausal[W - 1] = b2 * row[W - 1];
            for (size_t c = W - 1; c-- > 0;) anticausal[c] = b2 * row[c] + kSmoothing * anticausal[c + 1];
            for (size_t c = 0; c + 1 < W; ++c) row[c] = causal[c] + anticausal[c + 1];
            row[W - 1] = causal[W - 1];
        }
    }, Grain(int64_t(W) * 3));
}

bool IsZeroCrossing(const uint8_t* bli, const float* smooth, size_t p, size_t W) {
    if (bli[p] != 1) return false;
    if (bli[p + W] == 0) return smooth[p + W] - smooth[p - W] > 0;
    if (bli[p + 1] == 0) return smooth[p + 1] - smooth[p - 1] > 0;
    if (bli[p - W] == 0) return smooth[p + W] - smooth[p - W] < 0;
    if (bli[p - 1] == 0) return smooth[p + 1] - smooth[p - 1] < 0;
    return false;
}

// The adaptive gradient: the mean of the smoothed image over the 7 x 7
// window pixels with Laplacian 0 minus the mean over those with Laplacian 1.
// The sums are added up in the window's row-major order. Without branches
// (bli is 0 or 1, both products exact, and adding 0.0f leaves a sum of
// non-negative values as it is) the random pattern of the Laplacian costs no
// mispredicted jumps.
float AdaptiveGradient(const uint8_t* bli, const float* smooth, size_t p, size_t W) {
    constexpr int32_t half = kWindow / 2;
    float sumOn = 0, sumOff = 0;
    int32_t numOn = 0;
    for (int32_t i = -half; i <= half; ++i)
        for (int32_t j = -half; j <= half; ++j) {
            const size_t q = size_t(int64_t(p) + int64_t(i) * int64_t(W) + j);
            const float f = float(bli[q]);
            sumOn += smooth[q] * f;
            sumOff += smooth[q] - smooth[q] * f;
            numOn += bli[q];
        }
    const int32_t numOff = kWindow * kWindow - numOn;
    const float avgOff = sumOff != 0 ? sumOff / float(numOff) : 0.0f;
    const float avgOn = sumOn != 0 ? sumOn / float(numOn) : 0.0f;
    return avgOff - avgOn;
}

struct TThresholds {
    float High = 0;
    float Low = 0;
};

TThresholds EstimateThresholds(const float* grad, size_t W, size_t H) {
    // Minimum, maximum and histogram are gathered per row range and merged:
    // the same values whatever the split.
    std::mutex lock;
    const float first = grad[kOutline * W + kOutline];
    float lo = first, hi = first;
    const int64_t rows = int64_t(H) - 2 * kOutline;
    ParallelFor(rows, [&](int64_t r0, int64_t r1) {
        float l = first, h = first;
        for (size_t y = size_t(r0) + kOutline; y < size_t(r1) + kOutline; ++y)
            for (size_t x = kOutline; x < W - kOutline; ++x) {
                l = std::min(l, grad[y * W + x]);
                h = std::max(h, grad[y * W + x]);
            }
        std::lock_guard<std::mutex> guard(lock);
        lo = std::min(lo, l);
        hi = std::max(hi, h);
    }, Grain(int64_t(W)));
    const double range = double(hi) - double(lo);
    std::array<int64_t, kBins> hist{};
    auto binOf = [&](float g) {
        const int bin = range > 0 ? int((double(g) - lo) / range * kBins) : 0;
        return size_t(std::min(bin, kBins - 1));
    };
    // Most pixels are no zero crossing and have gradient 0: their bin is
    // computed once.
    const size_t zeroBin = binOf(0.0f);
    ParallelFor(rows, [&](int64_t r0, int64_t r1) {
        std::array<int64_t, kBins> part{};
        for (size_t y = size_t(r0) + kOutline; y < size_t(r1) + kOutline; ++y)
            for (size_t x = kOutline; x < W - kOutline; ++x) {
                const float g = grad[y * W + x];
                ++part[g == 0.0f ? zeroBin : binOf(g)];
            }
        std::lock_guard<std::mutex> guard(lock);
        for (int b = 0; b < kBins; ++b) hist[size_t(b)] += part[size_t(b)];
    }, Grain(int64_t(W) * 4));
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

// Marks edge pixels: every pixel above the high threshold and the pixels
// reached from it through 8-neighbours above the low threshold. Gradient 0
// (no zero crossing, or the outline) is never part of an edge.
std::vector<uint8_t> Hysteresis(const float* grad, size_t W, size_t H, TThresholds t) {
    std::vector<uint8_t> edge(W * H, 0);
    std::vector<size_t> stack;
    for (size_t y = kOutline; y < H - kOutline; ++y)
        for (size_t x = kOutline; x < W - kOutline; ++x) {
            const size_t start = y * W + x;
            if (edge[start] || grad[start] == 0 || !(grad[start] > t.High)) continue;
            edge[start] = 1;
            stack.push_back(start);
            while (!stack.empty()) {
                const size_t p = stack.back();
                stack.pop_back();
                const size_t py = p / W, px = p % W;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dy == 0 && dx == 0) || (py == 0 && dy < 0) || (py + 1 == H && dy > 0) ||
                            (px == 0 && dx < 0) || (px + 1 == W && dx > 0))
                            continue;
                        const size_t q = size_t(int64_t(p) + dy * int64_t(W) + dx);
                        if (edge[q] || grad[q] == 0 || !(grad[q] > t.Low)) continue;
                        edge[q] = 1;
                        stack.push_back(q);
                    }
            }
        }
    return edge;
}

} // namespace

std::vector<uint8_t> DetectEdges(const std::vector<uint8_t>& grey, int32_t width, int32_t height) {
    const size_t w = size_t(width), h = size_t(height);
    const size_t W = w + 2 * kBorder, H = h + 2 * kBorder;

    // The working planes are written whole before they are read, so they are
    // left uninitialised rather than zero-filled first.
    const std::unique_ptr<float[]> original(new float[W * H]);
    std::vector<int32_t> column(W); // source column of each extended column
    for (size_t x = 0; x < W; ++x) column[x] = Wrap(int64_t(x) - kBorder, width);
    ParallelFor(int64_t(H), [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* src = grey.data() + size_t(Wrap(y - kBorder, height)) * w;
            float* dst = original.get() + size_t(y) * W;
            for (size_t x = 0; x < W; ++x) dst[x] = src[column[x]];
        }
    }, Grain(int64_t(W)));

    const std::unique_ptr<float[]> smooth(new float[W * H]);
    SmoothColumns(original.get(), smooth.get(), W, H);
    SmoothRows(smooth.get(), W, H);

    const std::unique_ptr<uint8_t[]> bli(new uint8_t[W * H]);
    ParallelFor(int64_t(H), [&](int64_t y0, int64_t y1) {
        for (size_t p = size_t(y0) * W; p < size_t(y1) * W; ++p) bli[p] = smooth[p] - original[p] > 0 ? 1 : 0;
    }, Grain(int64_t(W)));

    // The original is no longer needed: its buffer takes the gradients.
    float* grad = original.get();
    ParallelFor(int64_t(H), [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            float* g = grad + size_t(y) * W;
            std::fill(g, g + W, 0.0f);
            if (y < kOutline || size_t(y) >= H - kOutline) continue;
            for (size_t x = kOutline; x < W - kOutline; ++x) {
                const size_t p = size_t(y) * W + x;
                if (IsZeroCrossing(bli.get(), smooth.get(), p, W))
                    g[x] = AdaptiveGradient(bli.get(), smooth.get(), p, W);
            }
        }
    }, Grain(int64_t(W) * 8));

    const std::vector<uint8_t> edge = Hysteresis(grad, W, H, EstimateThresholds(grad, W, H));

    std::vector<uint8_t> map(w * h);
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        for (size_t y = size_t(y0); y < size_t(y1); ++y)
            for (size_t x = 0; x < w; ++x) {
                const bool border = x == 0 || y + 1 == h;
                map[y * w + x] = !border && edge[(y + kBorder) * W + x + kBorder] ? 0 : 255;
            }
    }, Grain(int64_t(w)));
    return map;
}

} // namespace pm
