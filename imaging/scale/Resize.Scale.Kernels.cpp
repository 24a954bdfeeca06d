#include "imaging/scale/Resize.Scale.Kernels.h"

namespace pm::scale {
namespace {

#ifndef PM_HAVE_X86_KERNELS
void SumLinesWhole(const uint8_t* const* lines, const int32_t* w, int32_t pairs, float divisor, bool multiply,
                   uint8_t* out, size_t count) {
    SumLinesPortable(lines, w, pairs, divisor, multiply, out, 0, count);
}
#endif

size_t WeightNone(const uint8_t*, const uint8_t*, size_t, uint8_t*) { return 0; }

TKernels Pick() {
#ifdef PM_HAVE_X86_KERNELS
    if (__builtin_cpu_supports("avx2"))
        return {{LayPortable<1>, SampleGreyAvx2}, {LayColourAvx2, SampleColourAvx2}, SumLinesAvx2, WeightPixelsAvx2};
    return {{LayPortable<1>, SampleSse2<1>}, {LayPortable<3>, SampleSse2<3>}, SumLinesSse2, WeightNone};
#else
    return {{LayPortable<1>, SamplePortable<1>}, {LayPortable<3>, SamplePortable<3>}, SumLinesWhole, WeightNone};
#endif
}

} // namespace

const TKernels& Kernels() {
    static const TKernels kernels = Pick();
    return kernels;
}

} // namespace pm::scale
