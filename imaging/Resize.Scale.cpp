// The whole-picture entry points of the scaler: both passes over planes that
// are whole in memory. The parts are in imaging/scale/.
#include "imaging/Resize.Scale.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Translate.h"
#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/scale/Resize.Scale.Alpha.h"
#include "imaging/scale/Resize.Scale.Axis.h"
#include "imaging/scale/Resize.Scale.Columns.h"
#include "imaging/scale/Resize.Scale.Rows.h"
#include "options/Resize.Options.h"

namespace pm {
namespace {

using scale::BuildAxis;
using scale::TAxis;
using scale::Unweight;
using scale::WeightRow;

template <int Channels>
std::vector<uint8_t> ResamplePlane(const std::vector<uint8_t>& src, int32_t sh, int32_t dw, int32_t dh,
                                   const TAxis* across, const TAxis* down, const uint8_t* alpha = nullptr) {
    const size_t rowBytes = size_t(dw) * Channels;
    if (!down) {
        std::vector<uint8_t> out;
        SizePlane(out, rowBytes * size_t(sh));
        ResampleRows<Channels>(*across, src.data(), out.data(), sh, alpha);
        return out;
    }
    // The intermediate is left uninitialised: the threads of the first pass
    // write every byte (and touch its pages in parallel).
    std::unique_ptr<uint8_t[]> mid;
    const uint8_t* rows = src.data();
    if (across) {
        mid.reset(new uint8_t[rowBytes * size_t(sh)]);
        AdviseHugePages(mid.get(), rowBytes * size_t(sh));
        ResampleRows<Channels>(*across, src.data(), mid.get(), sh, alpha);
        rows = mid.get();
    } else if (alpha) {
        // Only the height changes: the weighted colours whole, for the column pass.
        mid.reset(new uint8_t[rowBytes * size_t(sh)]);
        const size_t width = size_t(dw);
        ParallelFor(sh, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* from = src.data() + size_t(y) * rowBytes;
                uint8_t* to = mid.get() + size_t(y) * rowBytes;
                if (!WeightRow(from, alpha + size_t(y) * width, width, to)) std::memcpy(to, from, rowBytes);
            }
        }, 16);
        rows = mid.get();
    }
    std::vector<uint8_t> out;
    SizePlane(out, rowBytes * size_t(dh));
    if (down->WideSums)
        ResampleColumns<double>(*down, rows, out.data(), rowBytes);
    else
        ResampleColumns<float>(*down, rows, out.data(), rowBytes);
    return out;
}

} // namespace

TImage ResampleImage(const TImage& src, int32_t dw, int32_t dh) {
    if (src.Empty() || !ValidImageSize(dw, dh))
        throw Error(Tr("Ungültige Bildabmessungen."),
                    "resample " + std::to_string(src.Width) + "x" + std::to_string(src.Height) + " to " +
                        std::to_string(dw) + "x" + std::to_string(dh));
    const int32_t sw = src.Width, sh = src.Height;
    TImage out;
    out.Width = dw;
    out.Height = dh;
    out.Camera = src.Camera;
    if (dw == sw && dh == sh) {
        CopyPlane(out.Pixels, src.Pixels);
        CopyPlane(out.Alpha, src.Alpha);
        return out;
    }
    TAxis across, down;
    if (dw != sw) across = BuildAxis(sw, dw);
    if (dh != sh) down = BuildAxis(sh, dh);
    const TAxis* a = dw != sw ? &across : nullptr;
    const TAxis* d = dh != sh ? &down : nullptr;
    if (!src.HasAlpha()) {
        out.Pixels = ResamplePlane<3>(src.Pixels, sh, dw, dh, a, d);
        return out;
    }
    out.Pixels = ResamplePlane<3>(src.Pixels, sh, dw, dh, a, d, src.Alpha.data());
    out.Alpha = ResamplePlane<1>(src.Alpha, sh, dw, dh, a, d);
    Unweight(out.Pixels, out.Alpha);
    return out;
}

void ScaleToEdge(TImage& image, int32_t edge) {
    const auto [w, h] = FitSize(image.Width, image.Height, edge);
    if (w == image.Width && h == image.Height) return;
    image = ResampleImage(image, w, h);
}

} // namespace pm
