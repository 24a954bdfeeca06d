// The row pass's kernels for AVX2: eight rows' samples of a pair side by
// side in registers; the colour kernel also lays the rows out itself
// (ColourCombo) and writes finished pixels.
#include "imaging/scale/Resize.Scale.Kernels.h"

#ifdef PM_HAVE_X86_KERNELS
#include <algorithm>
#include <cstring>

#include "imaging/scale/Resize.Scale.Avx2.h"

namespace pm::scale {
namespace {

template <int N, bool Multiply>
__attribute__((target("avx2"))) inline void SampleOneAvx2(const int16_t* v, const int32_t* w, int32_t pairs,
                                                        float divisor, uint8_t* out) {
    constexpr int kRegs = N / 16;
    // Even and odd pairs in separate sums: twice the independent chains of
    // multiply-adds, which otherwise wait on each other's latency.
    __m256i acc[kRegs], odd[kRegs];
    for (int j = 0; j < kRegs; ++j) acc[j] = odd[j] = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 1 < pairs; k += 2, v += 2 * N) {
        const __m256i w0 = _mm256_set1_epi32(w[k]), w1 = _mm256_set1_epi32(w[k + 1]);
        for (int j = 0; j < kRegs; ++j) {
            acc[j] = _mm256_add_epi32(
                acc[j], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * j)), w0));
            odd[j] = _mm256_add_epi32(
                odd[j], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + N + 16 * j)), w1));
        }
    }
    if (k < pairs) {
        const __m256i wk = _mm256_set1_epi32(w[k]);
        for (int j = 0; j < kRegs; ++j)
            acc[j] = _mm256_add_epi32(
                acc[j], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * j)), wk));
    }
    for (int j = 0; j < kRegs; ++j) acc[j] = _mm256_add_epi32(acc[j], odd[j]);
    const __m256 d = _mm256_set1_ps(divisor);
    for (int j = 0; j < kRegs; ++j) {
        const __m256 f = _mm256_cvtepi32_ps(acc[j]);
        const __m256i q = _mm256_cvttps_epi32(Multiply ? _mm256_mul_ps(f, d) : _mm256_div_ps(f, d));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * j), _mm_packus_epi16(words, _mm_setzero_si128()));
    }
}

// Every sample of a colour block (48 lanes a pair, laid out as
// ColourCombo says) in one call, so that the nine sums stay in
// registers from one sample to the next: three registers of sums for even
// pairs, three for odd ones (independent chains of multiply-adds, which
// otherwise wait on each other's latency). used[i] pairs of sample i carry
// weights (the rest of its row of weights are zeros).
// Direct: the eight rows' pixels go straight to rows[r] + 3 i, four bytes at
// a time (the fourth is overwritten by the next sample, so the last sample
// goes three bytes at a time); otherwise the 24 quotients of sample i go to
// out + 24 i (row by row, channel by channel), with 8 bytes to spare after
// the last.
template <bool Multiply, bool Direct>
__attribute__((target("avx2"))) void SampleColourBlockAvx2(const int16_t* lanes, const int32_t* start,
                                                       const int32_t* weights, int32_t stride, const int32_t* used,
                                                       const float* divisor, int32_t count, uint8_t* out,
                                                       uint8_t* const* rows) {
    constexpr int N = 48;
    // Row r (of a half's four) from bytes 3r .. 3r+2 to dword r.
    const __m256i spread =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    // In registers: the stores may alias anything, so the compiler would
    // otherwise reload every row pointer after each.
    uint8_t* row[8] = {};
    if constexpr (Direct)
        for (int r = 0; r < 8; ++r) row[r] = rows[r];
    uint8_t* const r0 = row[0], *const r1 = row[1], *const r2 = row[2], *const r3 = row[3];
    uint8_t* const r4 = row[4], *const r5 = row[5], *const r6 = row[6], *const r7 = row[7];
    for (int32_t i = 0; i < count; ++i, weights += stride, out += N / 2) {
        const int16_t* v = lanes + size_t(start[i]) * N;
        const int32_t pairs = used[i];
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, b0 = a0, b1 = a0, b2 = a0;
        int32_t k = 0;
        for (; k + 1 < pairs; k += 2, v += 2 * N) {
            const __m256i w0 = _mm256_set1_epi32(weights[k]), w1 = _mm256_set1_epi32(weights[k + 1]);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v)), w0));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 16)), w0));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 32)), w0));
            b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 48)), w1));
            b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 64)), w1));
            b2 = _mm256_add_epi32(b2, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 80)), w1));
        }
        if (k < pairs) {
            const __m256i w0 = _mm256_set1_epi32(weights[k]);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v)), w0));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 16)), w0));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + 32)), w0));
        }
        const __m256 d = _mm256_set1_ps(divisor[i]);
        const __m256i q0 = QuotientAvx2<Multiply>(_mm256_add_epi32(a0, b0), d);
        const __m256i q1 = QuotientAvx2<Multiply>(_mm256_add_epi32(a1, b1), d);
        const __m256i q2 = QuotientAvx2<Multiply>(_mm256_add_epi32(a2, b2), d);
        // The packs work within halves: each half's bytes 0-11 are its four
        // rows' pixels in order (bytes 12-15 repeat 8-11).
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q2));
        if constexpr (Direct) {
            const __m256i pixels = _mm256_shuffle_epi8(bytes, spread);
            const __m128i first = _mm256_castsi256_si128(pixels), second = _mm256_extracti128_si256(pixels, 1);
            const size_t at = size_t(i) * 3;
            if (i + 1 < count) {
                const auto put = [at](uint8_t* to, int32_t value) { std::memcpy(to + at, &value, 4); };
                put(r0, _mm_cvtsi128_si32(first));
                put(r1, _mm_extract_epi32(first, 1));
                put(r2, _mm_extract_epi32(first, 2));
                put(r3, _mm_extract_epi32(first, 3));
                put(r4, _mm_cvtsi128_si32(second));
                put(r5, _mm_extract_epi32(second, 1));
                put(r6, _mm_extract_epi32(second, 2));
                put(r7, _mm_extract_epi32(second, 3));
            } else {
                uint8_t last[32];
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), pixels);
                for (int r = 0; r < 8; ++r) std::memcpy(row[r] + at, last + 4 * r, 3);
            }
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
        }
    }
}

// Eight bytes of each of four rows (two pixels and two spare bytes):
// rows a, b in the low half, c, d in the high one.
__attribute__((target("avx2"), always_inline)) inline __m256i LoadFourRows(const uint8_t* a, const uint8_t* b,
                                                                           const uint8_t* c, const uint8_t* d) {
    const __m128i low = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                     reinterpret_cast<const double*>(b)));
    const __m128i high = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c))),
                     reinterpret_cast<const double*>(d)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

} // namespace

template <bool Multiply>
__attribute__((target("avx2"))) bool SampleGreyAvx2(const TPairAxis& a, const int16_t* lanes, const float* divisor,
                                                    int32_t, uint8_t* quotients, uint8_t* const*) {
    constexpr int kLanes = TRowBlock<1>::kLanes;
    EachSample<kLanes, SampleOneAvx2<kLanes, Multiply>>(a, lanes, divisor, quotients);
    return false;
}

template <bool Multiply>
bool SampleColourAvx2(const TPairAxis& a, const int16_t* lanes, const float* divisor, int32_t count, uint8_t* quotients,
                      uint8_t* const* out) {
    const bool direct = count == kBlockRows;
    (direct ? SampleColourBlockAvx2<Multiply, true>
            : SampleColourBlockAvx2<Multiply, false>)(lanes, a.Start.data(), a.Weights.data(), a.Pairs, a.Used.data(),
                                                      divisor, a.To, quotients, out);
    return direct;
}

template bool SampleGreyAvx2<false>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*, uint8_t* const*);
template bool SampleGreyAvx2<true>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*, uint8_t* const*);
template bool SampleColourAvx2<false>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*,
                                      uint8_t* const*);
template bool SampleColourAvx2<true>(const TPairAxis&, const int16_t*, const float*, int32_t, uint8_t*,
                                     uint8_t* const*);

// Two neighbouring source pixels (in either order) of all eight rows
// become the pair's three registers of lanes (ColourCombo): each
// register's combinations come from two neighbouring rows in each half
// (rows 0,1 | 4,5, then 1,2 | 5,6, then 2,3 | 6,7), so one shuffle makes
// it, and it goes out as one aligned store.
__attribute__((target("avx2"))) void LayColourAvx2(const TPairAxis& a, const uint8_t* const* block, int16_t* lanes) {
    constexpr int kLanes = TRowBlock<3>::kLanes;
    const size_t rowBytes = size_t(a.From) * 3;
    // For the two rows of a half: first row's bytes 0-7, second's 8-15;
    // pixel p0 at +0 and p1 at +3 (forward) or the other way round.
    const __m256i forward0 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 8, -1, 11, -1));
    const __m256i forward1 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(1, -1, 4, -1, 2, -1, 5, -1, 8, -1, 11, -1, 9, -1, 12, -1));
    const __m256i forward2 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 9, -1, 12, -1, 10, -1, 13, -1));
    const __m256i backward0 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(3, -1, 0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 11, -1, 8, -1));
    const __m256i backward1 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(4, -1, 1, -1, 5, -1, 2, -1, 11, -1, 8, -1, 12, -1, 9, -1));
    const __m256i backward2 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(5, -1, 2, -1, 11, -1, 8, -1, 12, -1, 9, -1, 13, -1, 10, -1));
    const int32_t* column = a.Column.data();
    const int32_t pairCount = a.Positions / 2;
    // In registers: the vector stores may alias anything, so the
    // compiler would otherwise reload every row pointer after each.
    static_assert(kBlockRows == 8);
    const uint8_t* const b0 = block[0], *const b1 = block[1], *const b2 = block[2], *const b3 = block[3];
    const uint8_t* const b4 = block[4], *const b5 = block[5], *const b6 = block[6], *const b7 = block[7];
    for (int32_t k = 0; k < pairCount; ++k) {
        const int32_t c0 = column[2 * k], c1 = column[2 * k + 1];
        const bool up = c1 == c0 + 1, down = c1 == c0 - 1;
        const size_t from = size_t(std::min(c0, c1)) * 3;
        if ((!up && !down) || from + 8 > rowBytes) {
            LayPair<3, true>(a, block, lanes, k);
            continue;
        }
        const __m256i rows01 = LoadFourRows(b0 + from, b1 + from, b4 + from, b5 + from);
        const __m256i rows23 = LoadFourRows(b2 + from, b3 + from, b6 + from, b7 + from);
        const __m256i rows12 = _mm256_alignr_epi8(rows23, rows01, 8);
        auto* to = reinterpret_cast<__m256i*>(lanes + size_t(k) * kLanes);
        _mm256_store_si256(to, _mm256_shuffle_epi8(rows01, up ? forward0 : backward0));
        _mm256_store_si256(to + 1, _mm256_shuffle_epi8(rows12, up ? forward1 : backward1));
        _mm256_store_si256(to + 2, _mm256_shuffle_epi8(rows23, up ? forward2 : backward2));
    }
}

} // namespace pm::scale
#endif
