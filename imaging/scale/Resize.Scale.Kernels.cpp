/*
 * Builds one table of function pointers for the scaler's inner loops, chosen by the build's target
 * and, on x86-64, by a runtime check for AVX2 with SSE2 as the fallback, and shares it read-only
 * with every caller.
 */
#include "imaging/scale/Resize.Scale.Kernels.h"

namespace pm::scale {
namespace {

#ifdef PM_HAVE_X86_KERNELS
// Zero pixels done leaves all of them to the caller's one-by-one weighting.
size_t WeightNone(const uint8_t*, const uint8_t*, size_t, uint8_t*) { return 0; }
#endif

TKernels Pick() {
#ifdef PM_HAVE_X86_KERNELS
    if (__builtin_cpu_supports("avx2"))
        return {{LayPortable<1>, {SampleGreyAvx2<false>, SampleGreyAvx2<true>}},
                {LayColourAvx2, {SampleColourAvx2<false>, SampleColourAvx2<true>}},
                {SumLinesAvx2<false>, SumLinesAvx2<true>},
                WeightPixelsAvx2};
    return {{LayPortable<1>, {SampleSse2<1, false>, SampleSse2<1, true>}},
            {LayPortable<3>, {SampleSse2<3, false>, SampleSse2<3, true>}},
            {SumLinesSse2<false>, SumLinesSse2<true>},
            WeightNone};
#else
    return {{LayPortable<1>, {SamplePortable<1, false>, SamplePortable<1, true>}},
            {LayPortable<3>, {SamplePortable<3, false>, SamplePortable<3, true>}},
            {SumLinesPortable<false>, SumLinesPortable<true>},
            [](const uint8_t*, const uint8_t*, size_t, uint8_t*) -> size_t { return 0; }};
#endif
}

} // namespace

const TKernels& Kernels() {
    // A local static is initialised once, even if several threads arrive together.
    static const TKernels kernels = Pick();
    return kernels;
}

} // namespace pm::scale
