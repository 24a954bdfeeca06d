#include "imaging/codecs/Resize.Color.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Wide or alpha-carrying samples (Gray or Bgr) without a profile.
void PlainWide(TSampleLayout layout, TSampleFormat format, const uint8_t* s, uint8_t* d, size_t pixels) {
    const int colour = layout == TSampleLayout::Gray ? 1 : 3;
    const int step = colour + (format.Alpha ? 1 : 0);
    for (size_t i = 0; i < pixels; ++i, d += 3) {
        uint8_t v[3];
        for (int c = 0; c < colour; ++c) {
            if (format.Wide) {
                uint16_t w;
                std::memcpy(&w, s + (i * size_t(step) + size_t(c)) * 2, 2);
                v[c] = Narrow16(w);
            } else {
                v[c] = s[i * size_t(step) + size_t(c)];
            }
        }
        for (int c = 0; c < 3; ++c) d[c] = v[colour == 1 ? 0 : c];
    }
}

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

TSrgbRows::TSrgbRows(TSampleLayout layout, const std::vector<uint8_t>& icc, TSampleFormat format)
    : layout_(layout), format_(format) {
    if (format.Wide && layout == TSampleLayout::Cmyk) format_.Wide = false;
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
        inputFormat = format_.Wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
        break;
    case TSampleLayout::Bgr:
        if (space != cmsSigRgbData) return;
        inputFormat = format_.Wide ? TYPE_BGR_16 : TYPE_BGR_8;
        break;
    case TSampleLayout::Cmyk:
        if (space != cmsSigCmykData) return;
        inputFormat = TYPE_CMYK_8;
        break;
    }
    // BGRA: with the colours swapped, lcms takes the extra sample as leading
    // unless told that it comes first in the swapped order.
    if (format_.Alpha) inputFormat |= EXTRA_SH(1) | (layout == TSampleLayout::Bgr ? SWAPFIRST_SH(1) : 0);
    TProfile srgb(cmsCreate_sRGBProfileTHR(s->Context.get()));
    if (!srgb) return;
    // Without lcms's one-pixel cache the transform may run on several threads
    // at once; the cache only ever repeats what the transform computes.
    // For 16-bit input lcms samples the whole conversion into a grid, which
    // near black misses a linear file's steep way into sRGB by up to half the
    // level; with the curves kept apart from the grid it stays exact.
    const cmsUInt32Number wide = format_.Wide ? cmsFLAGS_CLUT_PRE_LINEARIZATION | cmsFLAGS_CLUT_POST_LINEARIZATION : 0;
    s->Transform.reset(cmsCreateTransformTHR(s->Context.get(), source.get(), inputFormat, srgb.get(), TYPE_BGR_8,
                                             INTENT_PERCEPTUAL,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE | wide));
    if (s->Transform) state_ = std::move(s);
}

TSrgbRows::~TSrgbRows() {
    // The transform goes before its context.
    if (state_) state_->Transform.reset();
}

bool TSrgbRows::Identity() const noexcept {
    return !state_ && layout_ == TSampleLayout::Bgr && !format_.Wide && !format_.Alpha;
}

void TSrgbRows::Convert(const uint8_t* in, uint8_t* out, size_t pixels) const {
    const bool plainLayout = !format_.Wide && !format_.Alpha;
    if (!state_) {
        if (plainLayout)
            PlainConversion(layout_, in, out, pixels);
        else
            PlainWide(layout_, format_, in, out, pixels);
        return;
    }
    // Ranges of pixels on the pool's threads (lcms counts pixels in 32 bits).
    constexpr int64_t kChunk = int64_t(1) << 14;
    const size_t inBytes = (size_t(layout_ == TSampleLayout::Gray ? 1 : layout_ == TSampleLayout::Bgr ? 3 : 4) +
                            (format_.Alpha ? 1 : 0)) *
                           (format_.Wide ? 2 : 1);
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

bool IsSrgb(const TColourSpace& space) noexcept {
    const TColourSpace srgb;
    for (int k = 0; k < 8; ++k)
        if (std::fabs(space.Xy[k] - srgb.Xy[k]) > 0.001) return false;
    return space.Exponent == 0;
}

bool CicpSpace(int primaries, int transfer, TColourSpace& space) noexcept {
    // Red, green, blue, white of the primaries codes that pictures use.
    static const struct {
        int Code;
        double Xy[8];
    } kPrimaries[] = {
        {1, {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290}},        // BT.709, sRGB
        {5, {0.64, 0.33, 0.29, 0.60, 0.15, 0.06, 0.3127, 0.3290}},        // BT.601 625 lines
        {6, {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290}},  // BT.601 525 lines
        {9, {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290}},  // BT.2020
        {11, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}},   // DCI-P3
        {12, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}}, // Display P3
    };
    const double* xy = nullptr;
    for (const auto& p : kPrimaries)
        if (p.Code == primaries) xy = p.Xy;
    if (!xy) return false;
    double exponent;
    switch (transfer) {
    case 1: case 6: case 13: case 14: case 15: case 16: case 18: exponent = 0; break;
    case 4: exponent = 2.2; break;
    case 5: exponent = 2.8; break;
    case 8: exponent = 1.0; break;
    default: return false;
    }
    std::copy(xy, xy + 8, space.Xy);
    space.Exponent = exponent;
    return true;
}

std::vector<uint8_t> ProfileOf(const TColourSpace& space, bool grey) {
    TContext context(cmsCreateContext(nullptr, nullptr));
    if (!context) return {};
    cmsSetLogErrorHandlerTHR(context.get(), nullptr);
    for (double v : space.Xy)
        if (!std::isfinite(v) || v <= 0.0 || v >= 1.0) return {};
    if (space.Exponent < 0 || !std::isfinite(space.Exponent)) return {};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = space.Exponent > 0 ? cmsBuildGamma(context.get(), space.Exponent)
                                             : cmsBuildParametricToneCurve(context.get(), 4, srgbCurve);
    if (!curve) return {};
    const cmsCIExyY white{space.Xy[6], space.Xy[7], 1.0};
    const cmsCIExyYTRIPLE triple{{space.Xy[0], space.Xy[1], 1.0}, {space.Xy[2], space.Xy[3], 1.0},
                                 {space.Xy[4], space.Xy[5], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    TProfile profile(grey ? cmsCreateGrayProfileTHR(context.get(), &white, curve)
                          : cmsCreateRGBProfileTHR(context.get(), &white, &triple, curves));
    cmsFreeToneCurve(curve);
    if (!profile) return {};
    std::vector<uint8_t> icc;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile.get(), nullptr, &size) && size > 0) {
        icc.resize(size);
        if (!cmsSaveProfileToMem(profile.get(), icc.data(), &size)) icc.clear();
    }
    return icc;
}

} // namespace pm
