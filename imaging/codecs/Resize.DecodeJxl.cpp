// JPEG XL through libjxl: the first displayed frame (layers coalesced), 8 bits
// per channel, alpha un-premultiplied by the decoder. libjxl applies the
// codestream orientation itself, so the picture comes out upright and the
// orientation of an Exif box is not applied again. Colour: lossy (XYB) images
// are asked for sRGB output directly; otherwise the profile of the decoded
// samples is handed on, unless it is sRGB already.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

// Exif blocks beyond this are not camera data worth keeping (and could be a
// Brotli bomb); they are skipped.
constexpr size_t kMaxExifBox = size_t(16) << 20;

[[noreturn]] void Fail(const std::string& what) { ThrowDecodeError("JXL: " + what); }

struct TDecoderFree { void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); } };
struct TRunnerFree { void operator()(void* r) const { JxlResizableParallelRunnerDestroy(r); } };

bool IsSrgb(const JxlColorEncoding& e) {
    return (e.color_space == JXL_COLOR_SPACE_RGB || e.color_space == JXL_COLOR_SPACE_GRAY) &&
           e.white_point == JXL_WHITE_POINT_D65 && e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
           (e.color_space == JXL_COLOR_SPACE_GRAY || e.primaries == JXL_PRIMARIES_SRGB);
}

// Collects the first Exif box, which may be Brotli-compressed; its size is
// only known once it is complete.
class TExifBox {
public:
    void Begin(JxlDecoder* dec) {
        active_ = true;
        buffer_.resize(64 << 10);
        used_ = 0;
        JxlDecoderSetBoxBuffer(dec, buffer_.data(), buffer_.size());
    }
    void More(JxlDecoder* dec) {
        used_ = buffer_.size() - JxlDecoderReleaseBoxBuffer(dec);
        if (buffer_.size() >= kMaxExifBox) {
            tooLarge_ = true;
            used_ = 0; // keep draining into the same buffer
        } else {
            buffer_.resize(buffer_.size() * 2);
        }
        JxlDecoderSetBoxBuffer(dec, buffer_.data() + used_, buffer_.size() - used_);
    }
    // Called on the event after the box; returns the TIFF block when complete.
    void End(JxlDecoder* dec, std::vector<uint8_t>& exif) {
        if (!active_) return;
        active_ = false;
        done_ = true;
        used_ = buffer_.size() - JxlDecoderReleaseBoxBuffer(dec);
        if (tooLarge_ || used_ < 4) return;
        const size_t offset = size_t(buffer_[0]) << 24 | size_t(buffer_[1]) << 16 |
                              size_t(buffer_[2]) << 8 | buffer_[3];
        if (offset > used_ - 4) return;
        exif.assign(buffer_.begin() + std::ptrdiff_t(4 + offset), buffer_.begin() + std::ptrdiff_t(used_));
    }
    bool Active() const { return active_; }
    bool Done() const { return done_; }

private:
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    bool active_ = false, done_ = false, tooLarge_ = false;
};

} // namespace

void DecodeJxl(TBytes data, TDecodedImage& out) {
    std::unique_ptr<JxlDecoder, TDecoderFree> decoder(JxlDecoderCreate(nullptr));
    std::unique_ptr<void, TRunnerFree> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (!decoder || !runner) Fail("no decoder");
    JxlDecoder* dec = decoder.get();
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                                           JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(dec, JxlResizableParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(dec, JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS)
        Fail("setup");
    const bool decompressBoxes = JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) == JXL_DEC_SUCCESS;
    if (JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) Fail("input");
    JxlDecoderCloseInput(dec);

    JxlBasicInfo info{};
    JxlPixelFormat format{};
    int32_t width = 0, height = 0;
    bool alpha = false, haveInfo = false, haveImage = false;
    std::vector<uint8_t> rgba; // interleaved output when there is alpha
    TExifBox exifBox;

    for (bool stop = false; !stop;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) exifBox.End(dec, out.Exif);
        if (status == JXL_DEC_SUCCESS) break;
        if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
            // Damage after a complete first frame costs only metadata.
            if (haveImage) break;
            Fail(status == JXL_DEC_ERROR ? "damaged data" : "file ends early");
        }
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) Fail("no basic info");
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const uint64_t w = turned ? info.ysize : info.xsize, h = turned ? info.xsize : info.ysize;
            CheckDeclaredSize(int64_t(w), int64_t(h));
            CheckPlausibleSize("JPEG XL", w * h, data.size(), kPredictedPixelsPerByte);
            // libjxl decodes into planes of 32-bit floats, colour and alpha,
            // besides the interleaved copy of an image with alpha.
            out.ClaimFor(int64_t(w), int64_t(h), w * h * (16 + 4));
            width = int32_t(w);
            height = int32_t(h);
            alpha = info.alpha_bits > 0;
            const bool gray = info.num_color_channels == 1;
            format = {uint32_t((gray ? 1 : 3) + (alpha ? 1 : 0)), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
            JxlResizableParallelRunnerSetThreads(runner.get(),
                                                 JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
            haveInfo = true;
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            if (!haveInfo) Fail("colour before basic info");
            if (!info.uses_original_profile) {
                JxlColorEncoding srgb{};
                JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
                JxlDecoderSetPreferredColorProfile(dec, &srgb);
            }
            JxlColorEncoding encoding{};
            if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
                    JXL_DEC_SUCCESS &&
                IsSrgb(encoding))
                break;
            size_t size = 0;
            if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                    JXL_DEC_SUCCESS &&
                size > 0) {
                out.Icc.resize(size);
                if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, out.Icc.data(),
                                                   size) != JXL_DEC_SUCCESS)
                    out.Icc.clear();
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            if (haveImage) {
                // Later frames of an animation: only its boxes are still wanted.
                JxlDecoderSkipCurrentFrame(dec);
                break;
            }
            if (!haveInfo) Fail("pixels before basic info");
            size_t size = 0;
            const TSampleLayout layout = format.num_channels >= 3 ? TSampleLayout::Bgr : TSampleLayout::Gray;
            if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS ||
                size != size_t(width) * size_t(height) * format.num_channels)
                Fail("unexpected buffer size");
            out.Allocate(width, height, layout, alpha);
            uint8_t* target = out.Samples.data();
            if (alpha) {
                rgba.resize(size);
                target = rgba.data();
            }
            if (JxlDecoderSetImageOutBuffer(dec, &format, target, size) != JXL_DEC_SUCCESS) Fail("output buffer");
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            if (!haveImage && !out.Samples.empty()) haveImage = true;
            stop = haveImage && exifBox.Done();
            break;
        case JXL_DEC_BOX: {
            JxlBoxType type{};
            if (!exifBox.Done() && JxlDecoderGetBoxType(dec, type, decompressBoxes ? JXL_TRUE : JXL_FALSE) ==
                                       JXL_DEC_SUCCESS &&
                std::memcmp(type, "Exif", 4) == 0)
                exifBox.Begin(dec);
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT:
            if (exifBox.Active()) exifBox.More(dec);
            else Fail("unexpected box output");
            break;
        default: break;
        }
    }
    if (!haveImage) Fail("no image");

    const size_t pixels = size_t(width) * size_t(height);
    const int colour = int(format.num_channels) - (alpha ? 1 : 0);
    uint8_t* d = out.Samples.data();
    if (alpha) {
        const uint8_t* s = rgba.data();
        for (size_t i = 0; i < pixels; ++i, s += format.num_channels, d += colour) {
            std::memcpy(d, s, size_t(colour));
            out.Alpha[i] = s[colour];
        }
        rgba = {};
        d = out.Samples.data();
    }
    if (colour == 3)
        for (size_t i = 0; i < pixels; ++i, d += 3) std::swap(d[0], d[2]); // RGB to BGR
    out.Upright = true;
}

} // namespace pm
