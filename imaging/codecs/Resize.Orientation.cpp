#include "imaging/codecs/Resize.Orientation.h"

#include <algorithm>
#include <cstring>

#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Parallel.h"

namespace pm {
namespace {

// Source coordinates of upright pixel (x, y) for a stored image of w x h.
inline void SourceOf(int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h,
                     int32_t& sx, int32_t& sy) {
    switch (orientation) {
    case 2: sx = w - 1 - x; sy = y; break;
    case 3: sx = w - 1 - x; sy = h - 1 - y; break;
    case 4: sx = x; sy = h - 1 - y; break;
    case 5: sx = y; sy = x; break;
    case 6: sx = y; sy = h - 1 - x; break;
    case 7: sx = w - 1 - y; sy = h - 1 - x; break;
    case 8: sx = w - 1 - y; sy = x; break;
    default: sx = x; sy = y; break;
    }
}

// One pass, tile by tile: along a row of the upright picture the source
// position moves by a fixed step (one pixel, or one source row for the
// orientations that swap the axes), and a tile of 64 x 64 keeps the source
// rows it reads in the cache.
template <int N>
std::vector<uint8_t> Remap(const std::vector<uint8_t>& src, int32_t orientation, int32_t w, int32_t h,
                           int32_t dw, int32_t dh) {
    constexpr int32_t kTile = 64;
    std::vector<uint8_t> dst;
    SizePlane(dst, src.size());
    const int64_t srcStride = int64_t(w) * N;
    int32_t sx0, sy0, sx1, sy1;
    SourceOf(orientation, 0, 0, w, h, sx0, sy0);
    SourceOf(orientation, 1, 0, w, h, sx1, sy1);
    const int64_t step = int64_t(sx1 - sx0) * N + int64_t(sy1 - sy0) * srcStride;
    const int32_t tileRows = (dh + kTile - 1) / kTile;
    ParallelFor(tileRows, [&](int64_t t0, int64_t t1) {
        for (int32_t y0 = int32_t(t0) * kTile; y0 < std::min<int64_t>(dh, t1 * kTile); y0 += kTile) {
            const int32_t y1 = std::min(dh, y0 + kTile);
            for (int32_t x0 = 0; x0 < dw; x0 += kTile) {
                const int32_t x1 = std::min(dw, x0 + kTile);
                for (int32_t y = y0; y < y1; ++y) {
                    int32_t sx, sy;
                    SourceOf(orientation, x0, y, w, h, sx, sy);
                    int64_t from = (int64_t(sy) * w + sx) * N;
                    uint8_t* d = dst.data() + (size_t(y) * size_t(dw) + size_t(x0)) * N;
                    for (int32_t x = x0; x < x1; ++x, d += N, from += step) std::memcpy(d, src.data() + from, N);
                }
            }
        }
    }, 1);
    return dst;
}

} // namespace

void ApplyOrientation(TImage& image, int32_t orientation) {
    if (orientation < 2 || orientation > 8 || image.Empty()) return;
    const int32_t w = image.Width, h = image.Height;
    const bool swap = orientation >= 5;
    const int32_t dw = swap ? h : w, dh = swap ? w : h;
    image.Pixels = Remap<3>(image.Pixels, orientation, w, h, dw, dh);
    if (image.HasAlpha()) image.Alpha = Remap<1>(image.Alpha, orientation, w, h, dw, dh);
    image.Width = dw;
    image.Height = dh;
}

} // namespace pm
