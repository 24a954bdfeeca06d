// The weighting by alpha (Resize.Scale.Alpha) for AVX2.
#include "imaging/scale/Resize.Scale.Kernels.h"

#ifdef PM_HAVE_X86_KERNELS
#include <immintrin.h>

namespace pm::scale {

// Sixteen pixels at a time: each pixel's alpha spread over its three bytes
// by a shuffle, then Weighted in 16-bit lanes.
__attribute__((target("avx2"))) size_t WeightPixelsAvx2(const uint8_t* bgr, const uint8_t* alpha, size_t count,
                                                         uint8_t* out) {
    const __m128i spread[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                               _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                               _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
    const __m256i round = _mm256_set1_epi16(128);
    size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
        for (int k = 0; k < 3; ++k) {
            const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x + 16 * k)));
            const __m256i w = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(a, spread[k]));
            const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, w), round);
            const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * k), bytes);
        }
    }
    return x;
}

} // namespace pm::scale
#endif
