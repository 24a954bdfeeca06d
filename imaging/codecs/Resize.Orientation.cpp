#include "imaging/codecs/Resize.Orientation.h"

#include <cstring>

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

template <int N>
std::vector<uint8_t> Remap(const std::vector<uint8_t>& src, int32_t orientation, int32_t w, int32_t h,
                           int32_t dw, int32_t dh) {
    std::vector<uint8_t> dst(src.size());
    for (int32_t y = 0; y < dh; ++y) {
        uint8_t* d = dst.data() + size_t(y) * size_t(dw) * N;
        for (int32_t x = 0; x < dw; ++x, d += N) {
            int32_t sx, sy;
            SourceOf(orientation, x, y, w, h, sx, sy);
            std::memcpy(d, src.data() + (size_t(sy) * size_t(w) + size_t(sx)) * N, N);
        }
    }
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
