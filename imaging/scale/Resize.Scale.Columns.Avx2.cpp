// The column pass's kernel for AVX2: 32 bytes of an output line at a time.
#include "imaging/scale/Resize.Scale.Kernels.h"

#ifdef PM_HAVE_X86_KERNELS
#include "imaging/scale/Resize.Scale.Avx2.h"

namespace pm::scale {

// Bytes of two lines interleaved and widened to 16 bits meet the weight pair
// in one pmaddwd; the unpacks work within 128-bit halves, and the packs at
// the end undo exactly that order.
template <bool Multiply>
__attribute__((target("avx2"))) void SumLinesAvx2(const uint8_t* const* lines, const int32_t* w, int32_t pairs,
                                                   float divisor, uint8_t* out, size_t count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256 d = _mm256_set1_ps(divisor);
    size_t x = 0;
    for (; x + 32 <= count; x += 32) {
        __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int32_t k = 0; k < pairs; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * k] + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * k + 1] + x));
            const __m256i wk = _mm256_set1_epi32(w[k]);
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
        }
        const __m256i q01 = _mm256_packs_epi32(QuotientAvx2<Multiply>(acc0, d), QuotientAvx2<Multiply>(acc1, d));
        const __m256i q23 = _mm256_packs_epi32(QuotientAvx2<Multiply>(acc2, d), QuotientAvx2<Multiply>(acc3, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(q01, q23));
    }
    SumLinesFrom(lines, w, pairs, divisor, Multiply, out, x, count);
}

template void SumLinesAvx2<false>(const uint8_t* const*, const int32_t*, int32_t, float, uint8_t*, size_t);
template void SumLinesAvx2<true>(const uint8_t* const*, const int32_t*, int32_t, float, uint8_t*, size_t);

} // namespace pm::scale
#endif
