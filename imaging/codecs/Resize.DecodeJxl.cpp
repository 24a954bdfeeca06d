// JPEG XL through libjxl: the first displayed frame (layers coalesced), 8 bits
// per channel, alpha un-premultiplied by the decoder. libjxl applies the
// codestream orientation itself, so the picture comes out upright and the
// orientation of an Exif box is not applied again. Colour: lossy (XYB) images
// are asked for sRGB output directly; otherwise the profile of the decoded
// samples is handed on, unless it is sRGB already. The frame is decoded whole
// into one buffer and goes on to the sink by rows (see StreamJxl).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>

#include "imaging/codecs/Resize.Decoder.h"
#include "platform/HugePages.h"
#include "platform/Processors.h"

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

namespace {

// The first frame as libjxl leaves it: interleaved samples (grey or RGB, then
// alpha) in a buffer of the whole picture, and the header's fields.
struct TJxlPicture {
    TDecodedImage header; // sizes, profile, Exif and the claim; no planes
    JxlPixelFormat format{};
    bool alpha = false;
    std::unique_ptr<uint8_t[]> pixels;
};

// Sets a decoder up for the first frame, its colour and its boxes, reading
// data; true in decompressBoxes where libjxl can unpack compressed boxes.
void SetUp(JxlDecoder* dec, void* runner, TBytes data, bool& decompressBoxes) {
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                                           JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(dec, JxlResizableParallelRunner, runner) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(dec, JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS)
        Fail("setup");
    decompressBoxes = JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) == JXL_DEC_SUCCESS;
    if (JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) Fail("input");
    JxlDecoderCloseInput(dec);
}

// The first frame's events, one handler each.
struct TFirstFrame {
    JxlDecoder* dec;
    void* runner;
    TBytes data;
    TJxlPicture& picture;
    const TRowSink& sink;
    bool decompressBoxes = false;
    JxlBasicInfo info{};
    bool haveInfo = false, haveImage = false;
    TExifBox exifBox;

    void BasicInfo() {
        if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) Fail("no basic info");
        // The size of the turned picture: libjxl turns it itself.
        const uint64_t w = info.xsize, h = info.ysize;
        CheckDeclaredSize(int64_t(w), int64_t(h));
        CheckPlausibleSize("JPEG XL", w * h, data.size(), kPredictedPixelsPerByte);
        const bool alpha = info.alpha_bits > 0;
        const bool gray = info.num_color_channels == 1;
        JxlPixelFormat& format = picture.format;
        TDecodedImage& out = picture.header;
        format = {uint32_t((gray ? 1 : 3) + (alpha ? 1 : 0)), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        // libjxl renders a picture with alpha (an extra channel) through
        // whole planes of 32-bit floats and more, one without through a
        // few rows per group; then the interleaved buffer of ours.
        out.ClaimFor(int64_t(w), int64_t(h), kRowsAtOnce, w * h * ((alpha ? 36 : 4) + format.num_channels), sink);
        out.Width = int32_t(w);
        out.Height = int32_t(h);
        out.Layout = gray ? TSampleLayout::Gray : TSampleLayout::Bgr;
        picture.alpha = alpha;
        // libjxl suggests threads by the picture's size alone; each
        // costs buffers of its own, and more than the processors this
        // process may use only wait.
        JxlResizableParallelRunnerSetThreads(
            runner, std::min<size_t>(JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize),
                                     size_t(platform::UsableProcessors())));
        haveInfo = true;
    }

    void Colour() {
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
            return;
        std::vector<uint8_t>& icc = picture.header.Icc;
        size_t size = 0;
        if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
            size > 0) {
            icc.resize(size);
            if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) !=
                JXL_DEC_SUCCESS)
                icc.clear();
        }
    }

    void ImageBuffer() {
        if (haveImage) {
            // Later frames of an animation: only its boxes are still wanted.
            JxlDecoderSkipCurrentFrame(dec);
            return;
        }
        if (!haveInfo) Fail("pixels before basic info");
        const TDecodedImage& out = picture.header;
        size_t size = 0;
        if (JxlDecoderImageOutBufferSize(dec, &picture.format, &size) != JXL_DEC_SUCCESS ||
            size != size_t(out.Width) * size_t(out.Height) * picture.format.num_channels)
            Fail("unexpected buffer size");
        picture.pixels = std::make_unique_for_overwrite<uint8_t[]>(size);
        platform::AdviseHugePages(picture.pixels.get(), size);
        if (JxlDecoderSetImageOutBuffer(dec, &picture.format, picture.pixels.get(), size) != JXL_DEC_SUCCESS)
            Fail("output buffer");
    }

    void Box() {
        JxlBoxType type{};
        if (!exifBox.Done() &&
            JxlDecoderGetBoxType(dec, type, decompressBoxes ? JXL_TRUE : JXL_FALSE) == JXL_DEC_SUCCESS &&
            std::memcmp(type, "Exif", 4) == 0)
            exifBox.Begin(dec);
    }

    // Handles one event; true when the decode is complete.
    bool Handle(JxlDecoderStatus status) {
        switch (status) {
        case JXL_DEC_BASIC_INFO: BasicInfo(); break;
        case JXL_DEC_COLOR_ENCODING: Colour(); break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: ImageBuffer(); break;
        case JXL_DEC_FULL_IMAGE:
            if (!haveImage && picture.pixels) haveImage = true;
            return haveImage && exifBox.Done();
        case JXL_DEC_BOX: Box(); break;
        case JXL_DEC_BOX_NEED_MORE_OUTPUT:
            if (exifBox.Active()) exifBox.More(dec);
            else Fail("unexpected box output");
            break;
        default: break;
        }
        return false;
    }
};

void DecodeFirstFrame(TBytes data, TJxlPicture& picture, const TRowSink& sink) {
    std::unique_ptr<JxlDecoder, TDecoderFree> decoder(JxlDecoderCreate(nullptr));
    std::unique_ptr<void, TRunnerFree> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (!decoder || !runner) Fail("no decoder");
    TFirstFrame frame{decoder.get(), runner.get(), data, picture, sink, false, {}, false, false, {}};
    SetUp(frame.dec, frame.runner, data, frame.decompressBoxes);
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(frame.dec);
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) frame.exifBox.End(frame.dec, picture.header.Exif);
        if (status == JXL_DEC_SUCCESS) break;
        if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
            // Damage after a complete first frame costs only metadata.
            if (frame.haveImage) break;
            Fail(status == JXL_DEC_ERROR ? "damaged data" : "file ends early");
        }
        if (frame.Handle(status)) break;
    }
    if (!frame.haveImage) Fail("no image");
}

} // namespace

void StreamJxl(TBytes data, TRowSink& sink) {
    // libjxl 0.7 gives the rows to a callback only after rendering the
    // whole frame in floats of its own (2.5 times the memory of the buffer
    // road for a 24-megapixel photograph), so the frame is decoded whole
    // into one buffer, and libjxl's memory is gone before the rows go on.
    // The buffer gives its memory back behind them, to whatever the sink
    // builds from them.
    TJxlPicture picture;
    DecodeFirstFrame(data, picture, sink);
    const int32_t w = picture.header.Width, h = picture.header.Height;
    const bool alpha = picture.alpha;
    const int channels = int(picture.format.num_channels), colour = channels - (alpha ? 1 : 0);
    picture.header.Upright = true;
    sink.Begin(picture.header, alpha);

    // By bunches of rows into the sink's room; RGB becomes BGR.
    const size_t stride = size_t(w) * size_t(channels);
    for (int32_t y = 0; y < h; y += kRowsAtOnce) {
        const int32_t rows = std::min(kRowsAtOnce, h - y);
        const uint8_t* src = picture.pixels.get() + size_t(y) * stride;
        const TRowRoom room = sink.Room(y, rows);
        uint8_t* samples = room.Samples;
        uint8_t* alphaRows = alpha ? room.Alpha : nullptr;
        const size_t pixels = size_t(w) * size_t(rows);
        const uint8_t* s = src;
        uint8_t* d = samples;
        for (size_t i = 0; i < pixels; ++i, s += channels, d += colour) {
            if (colour == 3) {
                const uint8_t r = s[0], g = s[1], b = s[2];
                d[0] = b;
                d[1] = g;
                d[2] = r;
            } else {
                d[0] = s[0];
            }
            if (alpha) alphaRows[i] = s[colour];
        }
        sink.Done(y, rows);
        platform::DiscardPages(picture.pixels.get(), size_t(y + rows) * stride);
    }
}

void DecodeJxl(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamJxl(data, rows);
}

} // namespace pm
