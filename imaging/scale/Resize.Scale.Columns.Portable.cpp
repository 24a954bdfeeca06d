// The column pass's kernel in plain C++, for processors without vector
// kernels of their own (and the tails of those that have).
#include <algorithm>

#include "imaging/scale/Resize.Scale.Kernels.h"

namespace pm::scale {
namespace {

// The weighted sum of whole lines for one output line, taps taken two at a
// time (pair k: lines[2k] and lines[2k+1], packed weights as in TPairAxis),
// accumulated in registers; divisor is the reciprocal where multiply is set.
inline uint8_t QuotientByte(int32_t sum, float divisor, bool multiply) {
    return uint8_t(std::clamp(int32_t(multiply ? float(sum) * divisor : float(sum) / divisor), 0, 255));
}

} // namespace

void SumLinesFrom(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, bool multiply,
                  uint8_t* out, size_t from, size_t count) {
    for (size_t x = from; x < count; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < pairs; ++k)
            sum += int32_t(lines[2 * k][x]) * int16_t(uint32_t(w[k]) & 0xFFFF) +
                   int32_t(lines[2 * k + 1][x]) * int16_t(uint32_t(w[k]) >> 16);
        out[x] = QuotientByte(sum, divisor, multiply);
    }
}

template <bool Multiply>
void SumLinesPortable(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, uint8_t* out,
                      size_t count) {
    SumLinesFrom(lines, w, pairs, divisor, Multiply, out, 0, count);
}

template void SumLinesPortable<false>(const uint8_t* const*, const int32_t*, int32_t, float, uint8_t*, size_t);
template void SumLinesPortable<true>(const uint8_t* const*, const int32_t*, int32_t, float, uint8_t*, size_t);

} // namespace pm::scale
