#include "imaging/codecs/Resize.Color.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "imaging/Resize.Parallel.h"

namespace pm {
namespace {

struct ContextCloser { void operator()(cmsContext c) const { cmsDeleteContext(c); } };
struct ProfileCloser { void operator()(void* p) const { cmsCloseProfile(p); } };
struct TransformCloser { void operator()(void* t) const { cmsDeleteTransform(t); } };
using TContext = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextCloser>;
using TProfile = std::unique_ptr<void, ProfileCloser>;
using TTransform = std::unique_ptr<void, TransformCloser>;

void PlainConversion(TSampleLayout layout, const uint8_t* s, uint8_t* d, size_t pixels) {
    switch (layout) {
    case TSampleLayout::Bgr:
        if (s != d) std::copy(s, s + pixels * 3, d);
        return;
    case TSampleLayout::Gray:
        for (size_t i = 0; i < pixels; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
        return;
    case TSampleLayout::Cmyk:
        for (size_t i = 0; i < pixels; ++i, s += 4, d += 3) {
            const unsigned k = 255u - s[3];
            d[0] = uint8_t(((255u - s[2]) * k + 127u) / 255u);
            d[1] = uint8_t(((255u - s[1]) * k + 127u) / 255u);
            d[2] = uint8_t(((255u - s[0]) * k + 127u) / 255u);
        }
        return;
    }
}

} // namespace

struct TSrgbRows::TState {
    TContext Context;
    TTransform Transform;
};

TSrgbRows::TSrgbRows(TSampleLayout layout, const std::vector<uint8_t>& icc) : layout_(layout) {
    if (icc.empty()) return;
    auto s = std::make_unique<TState>();
    s->Context.reset(cmsCreateContext(nullptr, nullptr));
    if (!s->Context) return;
    // lcms reports damaged profiles through its log; a bad profile only means
    // the plain conversion, so the messages are dropped.
    cmsSetLogErrorHandlerTHR(s->Context.get(), nullptr);
    TProfile source(cmsOpenProfileFromMemTHR(s->Context.get(), icc.data(), cmsUInt32Number(icc.size())));
    if (!source) return;
    cmsUInt32Number inputFormat = 0;
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    switch (layout) {
    case TSampleLayout::Gray:
        if (space != cmsSigGrayData) return;
        inputFormat = TYPE_GRAY_8;
        break;
    case TSampleLayout::Bgr:
        if (space != cmsSigRgbData) return;
        inputFormat = TYPE_BGR_8;
        break;
    case TSampleLayout::Cmyk:
        if (space != cmsSigCmykData) return;
        inputFormat = TYPE_CMYK_8;
        break;
    }
    TProfile srgb(cmsCreate_sRGBProfileTHR(s->Context.get()));
    if (!srgb) return;
    // Without lcms's one-pixel cache the transform may run on several threads
    // at once; the cache only ever repeats what the transform computes.
    s->Transform.reset(cmsCreateTransformTHR(s->Context.get(), source.get(), inputFormat, srgb.get(), TYPE_BGR_8,
                                             INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE));
    if (s->Transform) state_ = std::move(s);
}

TSrgbRows::~TSrgbRows() {
    // The transform goes before its context.
    if (state_) state_->Transform.reset();
}

bool TSrgbRows::Identity() const noexcept { return !state_ && layout_ == TSampleLayout::Bgr; }

void TSrgbRows::Convert(const uint8_t* in, uint8_t* out, size_t pixels) const {
    if (!state_) {
        PlainConversion(layout_, in, out, pixels);
        return;
    }
    // Ranges of pixels on the pool's threads (lcms counts pixels in 32 bits).
    constexpr int64_t kChunk = int64_t(1) << 14;
    const size_t inBytes = layout_ == TSampleLayout::Gray ? 1 : layout_ == TSampleLayout::Bgr ? 3 : 4;
    const int64_t chunks = (int64_t(pixels) + kChunk - 1) / kChunk;
    ParallelFor(chunks, [&](int64_t c0, int64_t c1) {
        const size_t begin = size_t(c0 * kChunk), end = std::min(pixels, size_t(c1 * kChunk));
        cmsDoTransform(state_->Transform.get(), in + begin * inBytes, out + begin * 3, cmsUInt32Number(end - begin));
    }, 4);
}

void ConvertToSrgb(TDecodedImage& in, TImage& out) {
    out.Width = in.Width;
    out.Height = in.Height;
    const TSrgbRows rows(in.Layout, in.Icc);
    const size_t pixels = size_t(in.Width) * size_t(in.Height);
    if (in.Layout == TSampleLayout::Bgr) {
        // Same pixel size in and out: converted in place.
        out.Pixels = std::move(in.Samples);
        if (!rows.Identity()) rows.Convert(out.Pixels.data(), out.Pixels.data(), pixels);
    } else {
        out.Pixels.assign(pixels * 3, 0);
        rows.Convert(in.Samples.data(), out.Pixels.data(), pixels);
    }
    in.Samples = {};
    out.Alpha = std::move(in.Alpha);
}

} // namespace pm
