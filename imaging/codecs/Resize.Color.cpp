#include "imaging/codecs/Resize.Color.h"

#include <lcms2.h>

#include <memory>
#include <type_traits>

namespace pm {
namespace {

struct ContextCloser { void operator()(cmsContext c) const { cmsDeleteContext(c); } };
struct ProfileCloser { void operator()(void* p) const { cmsCloseProfile(p); } };
struct TransformCloser { void operator()(void* t) const { cmsDeleteTransform(t); } };
using TContext = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextCloser>;
using TProfile = std::unique_ptr<void, ProfileCloser>;
using TTransform = std::unique_ptr<void, TransformCloser>;

// Applies the embedded profile; false when it cannot be used for these samples.
bool TransformWithProfile(TDecodedImage& in, TImage& out) {
    TContext ctx(cmsCreateContext(nullptr, nullptr));
    if (!ctx) return false;
    // lcms reports damaged profiles through its log; a bad profile only means
    // the plain conversion, so the messages are dropped.
    cmsSetLogErrorHandlerTHR(ctx.get(), nullptr);
    TProfile source(cmsOpenProfileFromMemTHR(ctx.get(), in.Icc.data(),
                                             cmsUInt32Number(in.Icc.size())));
    if (!source) return false;
    cmsUInt32Number inputFormat = 0;
    cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    switch (in.Layout) {
    case TSampleLayout::Gray:
        if (space != cmsSigGrayData) return false;
        inputFormat = TYPE_GRAY_8;
        break;
    case TSampleLayout::Bgr:
        if (space != cmsSigRgbData) return false;
        inputFormat = TYPE_BGR_8;
        break;
    case TSampleLayout::Cmyk:
        if (space != cmsSigCmykData) return false;
        inputFormat = TYPE_CMYK_8;
        break;
    }
    TProfile srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
    if (!srgb) return false;
    TTransform transform(cmsCreateTransformTHR(ctx.get(), source.get(), inputFormat, srgb.get(),
                                               TYPE_BGR_8, INTENT_PERCEPTUAL,
                                               cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!transform) return false;

    const size_t pixels = size_t(in.Width) * size_t(in.Height);
    // Same pixel size in and out: lcms transforms in place.
    const bool inPlace = in.Layout == TSampleLayout::Bgr;
    if (inPlace) out.Pixels = std::move(in.Samples);
    else out.Pixels.assign(pixels * 3, 0);
    const uint8_t* src = inPlace ? out.Pixels.data() : in.Samples.data();
    const size_t inStride = size_t(in.Width) * size_t(in.Channels());
    for (int32_t y = 0; y < in.Height; ++y)
        cmsDoTransform(transform.get(), src + size_t(y) * inStride,
                       out.Pixels.data() + size_t(y) * size_t(in.Width) * 3,
                       cmsUInt32Number(in.Width));
    return true;
}

void PlainConversion(TDecodedImage& in, TImage& out) {
    const size_t pixels = size_t(in.Width) * size_t(in.Height);
    switch (in.Layout) {
    case TSampleLayout::Bgr:
        out.Pixels = std::move(in.Samples);
        return;
    case TSampleLayout::Gray: {
        out.Pixels.resize(pixels * 3);
        const uint8_t* s = in.Samples.data();
        uint8_t* d = out.Pixels.data();
        for (size_t i = 0; i < pixels; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
        return;
    }
    case TSampleLayout::Cmyk: {
        out.Pixels.resize(pixels * 3);
        const uint8_t* s = in.Samples.data();
        uint8_t* d = out.Pixels.data();
        for (size_t i = 0; i < pixels; ++i, s += 4, d += 3) {
            const unsigned k = 255u - s[3];
            d[0] = uint8_t(((255u - s[2]) * k + 127u) / 255u);
            d[1] = uint8_t(((255u - s[1]) * k + 127u) / 255u);
            d[2] = uint8_t(((255u - s[0]) * k + 127u) / 255u);
        }
        return;
    }
    }
}

} // namespace

void ConvertToSrgb(TDecodedImage& in, TImage& out) {
    out.Width = in.Width;
    out.Height = in.Height;
    if (in.Icc.empty() || !TransformWithProfile(in, out)) PlainConversion(in, out);
    in.Samples = {};
    out.Alpha = std::move(in.Alpha);
}

} // namespace pm
