// WebP through libwebp. A still image goes through the incremental decoder,
// fed the file a slice at a time, and each slice's finished rows go on to the
// sink. libwebp writes into an output buffer of the whole picture's size; only
// the pages between the rows handed on and the rows still to come are ever
// backed by memory, the ones behind are given back after every slice. So a
// lossy picture costs a few dozen rows; a lossless one also its ARGB copy,
// which libwebp's decoder keeps whole for its back references, and lossy
// alpha its alpha plane. An animation goes through the animation decoder,
// which composes its first frame on a canvas of its own. ICC profile and EXIF
// come from the container's chunks.
#include <algorithm>
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/codecs/Resize.Decoder.h"
#include "platform/HugePages.h"

namespace pm {
namespace {

struct TDemuxCloser { void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); } };
struct TAnimCloser { void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); } };
struct TIncrementalCloser {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// Rows a slice of the file should deliver on average: enough that the
// lossless decoder's restart after a short slice (from its last sync point,
// at most eight rows back) costs little, few enough to keep the pages small.
constexpr uint64_t kRowsPerSlice = 64;
constexpr size_t kMinSlice = size_t(16) << 10;

void TakeChunk(WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>& target) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        target.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
}

// Hands rows of interleaved BGR or BGRA on to the sink, kRowsAtOnce at a
// time: BGR rows as they are, BGRA rows split into the room's planes.
class TRowFeed {
public:
    TRowFeed(TRowSink& sink, int32_t width, bool alpha) : sink_(sink), width_(width), alpha_(alpha) {}

    void Feed(const uint8_t* rows, size_t stride, int32_t y, int32_t count) {
        if (!alpha_) {
            HandRows(sink_, y, count, rows, size_t(width_) * 3, nullptr, width_);
            return;
        }
        const size_t w = size_t(width_);
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(kRowsAtOnce, count - done);
            const TRowRoom room = sink_.Room(y + done, n);
            uint8_t* samples = room.Samples;
            uint8_t* alpha = room.Alpha;
            for (int32_t r = 0; r < n; ++r) {
                const uint8_t* s = rows + size_t(done + r) * stride;
                uint8_t* d = samples + size_t(r) * w * 3;
                uint8_t* a = alpha + size_t(r) * w;
                for (size_t x = 0; x < w; ++x, s += 4, d += 3) {
                    std::memcpy(d, s, 3);
                    a[x] = s[3];
                }
            }
            sink_.Done(y + done, n);
            done += n;
        }
    }

private:
    TRowSink& sink_;
    int32_t width_;
    bool alpha_;
};

void StreamStill(TBytes data, int32_t w, int32_t h, bool alpha, TRowFeed& feed) {
    const int bpp = alpha ? 4 : 3;
    const size_t stride = size_t(w) * size_t(bpp);
    const size_t size = stride * size_t(h);
    // Allocated without being touched: pages get memory only where libwebp
    // writes, and lose it again behind the rows handed on.
    const std::unique_ptr<uint8_t[]> pixels = std::make_unique_for_overwrite<uint8_t[]>(size);
    platform::AdviseHugePages(pixels.get(), size);

    WebPDecBuffer output;
    if (!WebPInitDecBuffer(&output)) ThrowDecodeError("WebP: output buffer");
    output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    output.is_external_memory = 1;
    output.u.RGBA.rgba = pixels.get();
    output.u.RGBA.stride = int(stride);
    output.u.RGBA.size = size;
    std::unique_ptr<WebPIDecoder, TIncrementalCloser> decoder(WebPINewDecoder(&output));
    if (!decoder) ThrowDecodeError("WebP: no decoder");

    const size_t slice = std::max<size_t>(kMinSlice, size_t(uint64_t(data.size()) * kRowsPerSlice / uint64_t(h)));
    int32_t handed = 0;
    for (size_t have = 0; handed < h;) {
        if (have == data.size()) ThrowDecodeError("WebP: file ends early");
        have = std::min(data.size(), have + slice);
        const VP8StatusCode status = WebPIUpdate(decoder.get(), data.data(), have);
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) ThrowDecodeError("WebP: image data");
        int lastY = 0;
        if (!WebPIDecGetRGB(decoder.get(), &lastY, nullptr, nullptr, nullptr)) {
            if (status == VP8_STATUS_OK) ThrowDecodeError("WebP: image data");
            continue; // headers not complete yet
        }
        if (lastY < handed || lastY > h) ThrowDecodeError("WebP: rows out of order");
        if (status == VP8_STATUS_OK && lastY != h) ThrowDecodeError("WebP: image data");
        if (lastY > handed) {
            feed.Feed(pixels.get() + size_t(handed) * stride, stride, handed, lastY - handed);
            handed = lastY;
            platform::DiscardPages(pixels.get(), size_t(handed) * stride);
        }
    }
}

void StreamFirstFrame(WebPData& whole, int32_t w, int32_t h, TRowFeed& feed) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) ThrowDecodeError("WebP: options");
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, TAnimCloser> anim(WebPAnimDecoderNew(&whole, &options));
    if (!anim) ThrowDecodeError("WebP: animation");
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) || !frame) ThrowDecodeError("WebP: first frame");
    feed.Feed(frame, size_t(w) * 4, 0, h);
}

// Bytes of the chunks that code pictures (VP8, VP8L, ALPH, ANMF): metadata,
// unknown chunks and padding cannot raise the bound of the declared size.
size_t CodedBytes(TBytes d) {
    size_t total = 0;
    for (size_t p = 12; p + 8 <= d.size();) {
        const size_t size = size_t(d[p + 4]) | size_t(d[p + 5]) << 8 | size_t(d[p + 6]) << 16 | size_t(d[p + 7]) << 24;
        const size_t body = std::min(size, d.size() - (p + 8));
        if (std::memcmp(d.data() + p, "VP8 ", 4) == 0 || std::memcmp(d.data() + p, "VP8L", 4) == 0 ||
            std::memcmp(d.data() + p, "ALPH", 4) == 0 || std::memcmp(d.data() + p, "ANMF", 4) == 0)
            total += body;
        if (body < size) break;
        p += 8 + size + (size & 1);
    }
    return total;
}

} // namespace

void StreamWebp(TBytes data, TRowSink& sink) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        ThrowDecodeError("WebP: header");
    WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, TDemuxCloser> demux(WebPDemux(&whole));
    if (!demux) ThrowDecodeError("WebP: container");
    const int32_t w = int32_t(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int32_t h = int32_t(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    CheckDeclaredSize(w, h);
    CheckPlausibleSize("WebP", uint64_t(w) * uint64_t(h), CodedBytes(data), kPredictedPixelsPerByte);
    if (!features.has_animation && (features.width != w || features.height != h)) ThrowDecodeError("WebP: canvas size");

    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    const bool alpha = features.has_animation || features.has_alpha;
    // libwebp's own memory. An animation: the canvas, the previous one and
    // the frame's ARGB copy when it is lossless. A still image: the ARGB copy
    // of a lossless one, the alpha plane of a lossy one, and the pages of
    // rows in flight, a few slices' worth.
    uint64_t library = pixels * 12;
    if (!features.has_animation) {
        const uint64_t inFlight = std::min<uint64_t>(pixels, uint64_t(w) * kRowsPerSlice * 4) * (alpha ? 4 : 3);
        library = (features.format == 2 ? pixels * 4 : alpha ? pixels : 0) + inFlight;
    }
    TDecodedImage header;
    header.ClaimFor(w, h, kRowsAtOnce, library, sink);
    header.Width = w;
    header.Height = h;
    header.Layout = TSampleLayout::Bgr;
    TakeChunk(demux.get(), "ICCP", header.Icc);
    TakeChunk(demux.get(), "EXIF", header.Exif);
    sink.Begin(header, alpha);

    TRowFeed feed(sink, w, alpha);
    if (features.has_animation) StreamFirstFrame(whole, w, h, feed);
    else StreamStill(data, w, h, alpha, feed);
}

void DecodeWebp(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamWebp(data, rows);
}

} // namespace pm
