// The row pass's kernels in plain C++, for processors without vector
// kernels of their own (on x86, the SSE2 set's layout).
#include <algorithm>

#include "imaging/scale/Resize.Scale.Kernels.h"

namespace pm::scale {
namespace {

// One sample of a block: N 16-bit lanes per pair (N/2 results), `pairs`
// weight pairs from w, the N/2 quotients clamped to bytes into out.
template <int N, bool Multiply>
inline void SampleOnePortable(const int16_t* v, const int32_t* w, int32_t pairs, float divisor, uint8_t* out) {
    int32_t acc[N / 2] = {};
    for (int32_t k = 0; k < pairs; ++k, v += N) {
        const int32_t w0 = int16_t(uint32_t(w[k]) & 0xFFFF), w1 = int16_t(uint32_t(w[k]) >> 16);
        for (int l = 0; l < N / 2; ++l) acc[l] += int32_t(v[2 * l]) * w0 + int32_t(v[2 * l + 1]) * w1;
    }
    for (int l = 0; l < N / 2; ++l)
        out[l] = uint8_t(std::clamp(int32_t(Multiply ? float(acc[l]) * divisor : float(acc[l]) / divisor), 0, 255));
}

} // namespace

template <int Channels>
void LayPortable(const TPairAxis& a, const uint8_t* const* block, int16_t* lanes) {
    const int32_t pairCount = a.Positions / 2;
    for (int32_t k = 0; k < pairCount; ++k) LayPair<Channels, false>(a, block, lanes, k);
}

template <int Channels, bool Multiply>
bool SamplePortable(const TPairAxis& a, const int16_t* lanes, const float* divisor, int32_t, uint8_t* quotients,
                    uint8_t* const*) {
    constexpr int kLanes = TRowBlock<Channels>::kLanes;
    EachSample<kLanes, SampleOnePortable<kLanes, Multiply>>(a, lanes, divisor, quotients);
    return false;
}

template void LayPortable<1>(const TPairAxis&, const uint8_t* const*, int16_t*);
template void LayPortable<3>(const TPairAxis&, const uint8_t* const*, int16_t*);
template bool SamplePortable<1, false>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*,
                                       uint8_t* const*);
template bool SamplePortable<1, true>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*,
                                      uint8_t* const*);
template bool SamplePortable<3, false>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*,
                                       uint8_t* const*);
template bool SamplePortable<3, true>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*,
                                      uint8_t* const*);

} // namespace pm::scale
