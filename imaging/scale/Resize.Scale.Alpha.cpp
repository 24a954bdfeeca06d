#include "imaging/scale/Resize.Scale.Alpha.h"

#include <algorithm>
#include <cstring>

#include "imaging/Resize.Parallel.h"
#include "imaging/scale/Resize.Scale.Kernels.h"
#include "imaging/scale/Resize.Scale.Rows.h"

namespace pm::scale {
namespace {

// Colours weighted by alpha, kept in bytes so that the same exact integer
// passes serve them: a * c / 255 rounded to the nearest (exact for all bytes).
// An opaque pixel keeps its colour, so wherever a sample's taps all meet
// opaque pixels, its sums, and with them its result, are those of the
// unweighted colours. The price of bytes is precision at low alpha: a colour
// at alpha a comes back in steps of about 255 / a, which shows (after
// compositing) as at most one level.
inline uint8_t Weighted(uint32_t c, uint32_t a) {
    const uint32_t t = c * a + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// The end of the run of alpha values equal to v (0 or 255) from x on, eight
// at a time where it can: cut-outs are mostly long runs of both.
size_t RunEnd(const uint8_t* alpha, size_t x, size_t pixels, uint8_t v) {
    const uint64_t all = v ? ~uint64_t(0) : 0;
    for (uint64_t word; x + 8 <= pixels; x += 8) {
        std::memcpy(&word, alpha + x, 8);
        if (word != all) break;
    }
    while (x < pixels && alpha[x] == v) ++x;
    return x;
}

// Weighted colours of count pixels, whatever their alpha.
void WeightPixels(const uint8_t* bgr, const uint8_t* alpha, size_t count, uint8_t* out) {
    size_t x = Kernels().WeightPixels(bgr, alpha, count, out);
    for (; x < count; ++x)
        for (int c = 0; c < 3; ++c) out[3 * x + c] = Weighted(bgr[3 * x + c], alpha[x]);
}

} // namespace

bool WeightRow(const uint8_t* bgr, const uint8_t* alpha, size_t pixels, uint8_t* out) {
    size_t x = RunEnd(alpha, 0, pixels, 255);
    if (x == pixels) return false;
    std::memcpy(out, bgr, x * 3);
    while (x < pixels) {
        const uint8_t a = alpha[x];
        size_t end = x + 1;
        if (a == 255 || a == 0) {
            end = RunEnd(alpha, x, pixels, a);
            if (a == 255)
                std::memcpy(out + 3 * x, bgr + 3 * x, (end - x) * 3);
            else
                std::memset(out + 3 * x, 0, (end - x) * 3);
        } else {
            while (end < pixels && alpha[end] != 0 && alpha[end] != 255) ++end;
            WeightPixels(bgr + 3 * x, alpha + x, end - x, out + 3 * x);
        }
        x = end;
    }
    return true;
}

void WeightBlock(const uint8_t** in, int32_t count, const uint8_t* alpha, int32_t y0, int32_t width,
                 std::vector<uint8_t>& room) {
    if (!alpha) return;
    const size_t stride = size_t(width) * 3;
    if (room.size() < size_t(kBlockRows) * stride) room.resize(size_t(kBlockRows) * stride);
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* to = room.data() + size_t(r) * stride;
        if (WeightRow(in[r], alpha + size_t(y0 + r) * size_t(width), size_t(width), to)) in[r] = to;
    }
}

void Unweight(std::vector<uint8_t>& bgr, const std::vector<uint8_t>& alpha) {
    // The quotients of every weighted colour and alpha, looked up instead of
    // divided: three divisions a pixel cost as much as the weighting.
    static const std::vector<uint8_t> quotient = [] {
        std::vector<uint8_t> q(size_t(256) * 256);
        for (uint32_t a = 1; a < 256; ++a)
            for (uint32_t c = 0; c < 256; ++c) q[a * 256 + c] = uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        return q;
    }();
    const int64_t pixels = int64_t(alpha.size());
    ParallelFor(pixels, [&](int64_t p0, int64_t p1) {
        for (int64_t p = p0; p < p1; ++p) {
            const uint32_t a = alpha[size_t(p)];
            if (a == 255 || a == 0) continue;
            uint8_t* c = bgr.data() + size_t(p) * 3;
            const uint8_t* row = quotient.data() + size_t(a) * 256;
            c[0] = row[c[0]];
            c[1] = row[c[1]];
            c[2] = row[c[2]];
        }
    }, 1 << 16);
}

} // namespace pm::scale
