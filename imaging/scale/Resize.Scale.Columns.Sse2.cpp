// The column pass's kernel for SSE2, the baseline of x86-64.
#include "imaging/scale/Resize.Scale.Kernels.h"

#ifdef PM_HAVE_X86_KERNELS
#include <immintrin.h>

namespace pm::scale {

// Bytes of two lines interleaved and widened to 16 bits meet the weight pair
// in one pmaddwd, as in SumLinesAvx2 (without its halves).
template <bool Multiply>
void SumLinesSse2(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, uint8_t* out,
                  size_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 d = _mm_set1_ps(divisor);
    size_t x = 0;
    // Whole 16-byte blocks only, so no load or store passes count; with count 40, x stops at 32
    // and 8 bytes are left.
    for (; x + 16 <= count; x += 16) {
        __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int32_t k = 0; k < pairs; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * k] + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * k + 1] + x));
            const __m128i wk = _mm_set1_epi32(w[k]);
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            // Interleaving with zero keeps bytes at 0..255 as signed 16-bit values, which the
            // signed multiply needs; acc0 to acc3 hold output bytes 0-3, 4-7, 8-11 and 12-15.
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wk));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wk));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wk));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wk));
        }
        // Truncates towards zero like the int32_t cast in QuotientByte, so blocks and tail round
        // alike.
        auto quotient = [&](__m128i acc) {
            const __m128 f = _mm_cvtepi32_ps(acc);
            return _mm_cvttps_epi32(Multiply ? _mm_mul_ps(f, d) : _mm_div_ps(f, d));
        };
        // The saturating packs do the clamping and keep byte order: 300 ends as 255, -3 as 0.
        const __m128i q01 = _mm_packs_epi32(quotient(acc0), quotient(acc1));
        const __m128i q23 = _mm_packs_epi32(quotient(acc2), quotient(acc3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q01, q23));
    }
    SumLinesFrom(lines, w, pairs, divisor, Multiply, out, x, count);
}

template void SumLinesSse2<false>(const uint8_t* const*, const int32_t*, int32_t, float, uint8_t*, size_t);
template void SumLinesSse2<true>(const uint8_t* const*, const int32_t*, int32_t, float, uint8_t*, size_t);

} // namespace pm::scale
#endif
