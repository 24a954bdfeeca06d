#pragma once
// What the AVX2 kernels of both passes share; included by the .Avx2.cpp
// files only.
#include <immintrin.h>

namespace pm::scale {

template <bool Multiply>
__attribute__((target("avx2"))) inline __m256i QuotientAvx2(__m256i acc, __m256 d) {
    const __m256 f = _mm256_cvtepi32_ps(acc);
    return _mm256_cvttps_epi32(Multiply ? _mm256_mul_ps(f, d) : _mm256_div_ps(f, d));
}

} // namespace pm::scale
