// The row pass's kernels for SSE2, the baseline of x86-64 (the layout is the
// portable one).
#include "imaging/scale/Resize.Scale.Kernels.h"

#ifdef PM_HAVE_X86_KERNELS
#include <immintrin.h>

namespace pm::scale {
namespace {

// Eight int32 quotients (a pair of registers) clamped to bytes: the two
// saturating packs clamp exactly to 0..255.
// divisor is the reciprocal where Multiply is set.
template <int N, bool Multiply>
inline void SampleOneSse2(const int16_t* v, const int32_t* w, int32_t pairs, float divisor, uint8_t* out) {
    constexpr int kRegs = N / 8;
    __m128i acc[kRegs];
    for (int j = 0; j < kRegs; ++j) acc[j] = _mm_setzero_si128();
    for (int32_t k = 0; k < pairs; ++k, v += N) {
        const __m128i wk = _mm_set1_epi32(w[k]);
        for (int j = 0; j < kRegs; ++j)
            acc[j] = _mm_add_epi32(acc[j], _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * j)), wk));
    }
    const __m128 d = _mm_set1_ps(divisor);
    for (int j = 0; j < kRegs; j += 2) {
        const __m128 f0 = _mm_cvtepi32_ps(acc[j]), f1 = _mm_cvtepi32_ps(acc[j + 1]);
        const __m128i q0 = _mm_cvttps_epi32(Multiply ? _mm_mul_ps(f0, d) : _mm_div_ps(f0, d));
        const __m128i q1 = _mm_cvttps_epi32(Multiply ? _mm_mul_ps(f1, d) : _mm_div_ps(f1, d));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * j), bytes);
    }
}

} // namespace

template <int Channels, bool Multiply>
bool SampleSse2(const TPairAxis& a, const int16_t* lanes, const float* divisor, int32_t, uint8_t* quotients,
                uint8_t* const*) {
    constexpr int kLanes = TRowBlock<Channels>::kLanes;
    EachSample<kLanes, SampleOneSse2<kLanes, Multiply>>(a, lanes, divisor, quotients);
    return false;
}

template bool SampleSse2<1, false>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*, uint8_t* const*);
template bool SampleSse2<1, true>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*, uint8_t* const*);
template bool SampleSse2<3, false>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*, uint8_t* const*);
template bool SampleSse2<3, true>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*, uint8_t* const*);

} // namespace pm::scale
#endif
