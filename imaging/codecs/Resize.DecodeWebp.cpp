// WebP through libwebp: still images decode straight into our buffer, an
// animation through the animation decoder, which composes its first frame on
// the canvas. ICC profile and EXIF come from the container's chunks.
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

struct TDemuxCloser { void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); } };
struct TAnimCloser { void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); } };

void TakeChunk(WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>& target) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        target.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
}

void SplitBgra(const uint8_t* bgra, TDecodedImage& out) {
    const size_t pixels = size_t(out.Width) * size_t(out.Height);
    uint8_t* d = out.Samples.data();
    for (size_t i = 0; i < pixels; ++i, bgra += 4, d += 3) {
        std::memcpy(d, bgra, 3);
        out.Alpha[i] = bgra[3];
    }
}

} // namespace

bool IsWebp(TBytes d) {
    return d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0;
}

void DecodeWebp(TBytes data, TDecodedImage& out) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        ThrowDecodeError("WebP: header");
    WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, TDemuxCloser> demux(WebPDemux(&whole));
    if (!demux) ThrowDecodeError("WebP: container");
    const int32_t w = int32_t(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int32_t h = int32_t(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    CheckDeclaredSize(w, h);
    CheckPlausibleSize("WebP", uint64_t(w) * uint64_t(h), data.size(), kPredictedPixelsPerByte);

    if (features.has_animation) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) ThrowDecodeError("WebP: options");
        options.color_mode = MODE_BGRA;
        options.use_threads = 0;
        std::unique_ptr<WebPAnimDecoder, TAnimCloser> anim(WebPAnimDecoderNew(&whole, &options));
        if (!anim) ThrowDecodeError("WebP: animation");
        uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) || !frame)
            ThrowDecodeError("WebP: first frame");
        out.Allocate(w, h, TSampleLayout::Bgr, true);
        SplitBgra(frame, out);
    } else {
        if (features.width != w || features.height != h) ThrowDecodeError("WebP: canvas size");
        if (features.has_alpha) {
            out.Allocate(w, h, TSampleLayout::Bgr, true);
            std::vector<uint8_t> bgra(size_t(w) * size_t(h) * 4);
            if (!WebPDecodeBGRAInto(data.data(), data.size(), bgra.data(), bgra.size(), w * 4))
                ThrowDecodeError("WebP: image data");
            SplitBgra(bgra.data(), out);
        } else {
            out.Allocate(w, h, TSampleLayout::Bgr, false);
            if (!WebPDecodeBGRInto(data.data(), data.size(), out.Samples.data(), out.Samples.size(), w * 3))
                ThrowDecodeError("WebP: image data");
        }
    }
    TakeChunk(demux.get(), "ICCP", out.Icc);
    TakeChunk(demux.get(), "EXIF", out.Exif);
}

} // namespace pm
