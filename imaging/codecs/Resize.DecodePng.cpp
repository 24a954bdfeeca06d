// PNG through libpng. libpng reports errors by longjmp to png_jmpbuf; only the
// libpng calls run under Guarded(), in steps that own no C++ objects.
#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <vector>

#include <png.h>

#include "imaging/Resize.Memory.h"
#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

// iCCP and eXIf are inflated or read whole; 16 MiB covers any real profile.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(16) << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

struct TPngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    char message[200] = {};
    png_bytepp rows = nullptr; // interlaced: one pointer per row of the whole image
    int channels = 0;
    uint64_t rawBytes = 0; // the filtered rows as stored, before inflating
    // Not interlaced: rows are read one at a time into `row` and split from
    // there into the planes, so no interleaved copy of the image exists.
    uint8_t* row = nullptr;
    uint8_t* samples = nullptr;
    uint8_t* alpha = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t count = 0; // rows wanted by StepRows
};

void OnError(png_structp png, png_const_charp text) {
    auto* s = static_cast<TPngState*>(png_get_error_ptr(png));
    std::strncpy(s->message, text ? text : "error", sizeof s->message - 1);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t length) {
    auto* s = static_cast<TPngState*>(png_get_io_ptr(png));
    if (length > s->size - s->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, s->data + s->pos, length);
    s->pos += length;
}

void StepHeader(TPngState& s) {
    png_set_read_fn(s.png, &s, OnRead);
    png_set_user_limits(s.png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_cache_max(s.png, kMaxAncillaryChunks);
    png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    png_read_info(s.png, s.info);

    const int type = png_get_color_type(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    const uint64_t bitsPerPixel = uint64_t(png_get_channels(s.png, s.info)) * uint64_t(depth);
    s.rawBytes = uint64_t(png_get_image_height(s.png, s.info)) *
                 (1 + (uint64_t(png_get_image_width(s.png, s.info)) * bitsPerPixel + 7) / 8);
    if (depth == 16) png_set_scale_16(s.png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
    png_set_bgr(s.png);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    s.channels = png_get_channels(s.png, s.info);
}

// Interleaved samples with alpha (grey + alpha, or BGR + alpha) into the
// colour plane and the alpha plane.
template <int Colour>
void SplitAlpha(const uint8_t* src, uint8_t* colour, uint8_t* alpha, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, src += Colour + 1, colour += Colour) {
        for (int c = 0; c < Colour; ++c) colour[c] = src[c];
        alpha[i] = src[Colour];
    }
}

void SplitRow(const uint8_t* src, uint8_t* colour, uint8_t* alpha, size_t pixels, int channels) {
    if (channels == 2)
        SplitAlpha<1>(src, colour, alpha, pixels);
    else
        SplitAlpha<3>(src, colour, alpha, pixels);
}

void StepPixels(TPngState& s) { png_read_image(s.png, s.rows); }

// Rows s.first .. s.first + s.count - 1 (not interlaced) into s.samples and,
// with alpha, split from s.row into s.alpha.
void StepRows(TPngState& s) {
    // Without a separate alpha plane the rows stay as libpng gives them.
    const size_t w = size_t(s.width), colour = size_t(s.alpha ? (s.channels <= 2 ? 1 : 3) : s.channels);
    for (int32_t r = 0; r < s.count; ++r) {
        uint8_t* target = s.samples + size_t(r) * w * colour;
        if (!s.alpha) {
            png_read_row(s.png, target, nullptr);
            continue;
        }
        png_read_row(s.png, s.row, nullptr);
        SplitRow(s.row, target, s.alpha + size_t(r) * w, w, s.channels);
    }
}

// Chunks after the image data: eXIf may sit there.
void StepEnd(TPngState& s) { png_read_end(s.png, s.info); }

bool Guarded(TPngState& s, void (*step)(TPngState&)) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    step(s);
    return true;
}

struct TPngGuard {
    TPngState& s;
    ~TPngGuard() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
};

void TakeChunks(TPngState& s, TDecodedImage& out) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (out.Icc.empty() && png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) &&
        profile && length)
        out.Icc.assign(profile, profile + length);
    png_uint_32 count = 0;
    png_bytep exif = nullptr;
    if (out.Exif.empty() && png_get_eXIf_1(s.png, s.info, &count, &exif) && exif && count)
        out.Exif.assign(exif, exif + count);
}

// True when an eXIf chunk follows the first IDAT chunk. Walks the chunk
// headers only; a damaged chunk list ends the walk (libpng then decides).
bool ExifAfterImageData(TBytes d) {
    bool seenData = false;
    for (size_t pos = 8; pos + 12 <= d.size();) {
        const uint32_t length = (uint32_t(d[pos]) << 24) | (uint32_t(d[pos + 1]) << 16) |
                                (uint32_t(d[pos + 2]) << 8) | uint32_t(d[pos + 3]);
        const uint8_t* type = d.data() + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) seenData = true;
        else if (std::memcmp(type, "eXIf", 4) == 0 && seenData) return true;
        else if (std::memcmp(type, "IEND", 4) == 0) return false;
        if (length > d.size() - pos - 12) return false;
        pos += 12 + size_t(length);
    }
    return false;
}

} // namespace

bool IsPng(TBytes d) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && std::memcmp(d.data(), kSig, 8) == 0;
}

void StreamPng(TBytes data, TRowSink& sink) {
    TPngState s;
    s.data = data.data();
    s.size = data.size();
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (!s.png) ThrowDecodeError("PNG: no read struct");
    TPngGuard guard{s};
    s.info = png_create_info_struct(s.png);
    if (!s.info) ThrowDecodeError("PNG: no info struct");

    if (!Guarded(s, StepHeader)) ThrowDecodeError(std::string("PNG: ") + s.message);
    const int32_t w = int32_t(png_get_image_width(s.png, s.info));
    const int32_t h = int32_t(png_get_image_height(s.png, s.info));
    CheckDeclaredSize(w, h);
    // Deflate expands one byte into at most 1032.
    CheckPlausibleSize("PNG", s.rawBytes, data.size(), 1032);
    const bool gray = s.channels <= 2;
    const bool alpha = s.channels == 2 || s.channels == 4;
    if (s.channels < 1 || s.channels > 4 || png_get_rowbytes(s.png, s.info) != size_t(w) * size_t(s.channels))
        ThrowDecodeError("PNG: unexpected row layout");
    TDecodedImage header;
    header.Width = w;
    header.Height = h;
    header.Layout = gray ? TSampleLayout::Gray : TSampleLayout::Bgr;
    TakeChunks(s, header);
    s.width = w;
    s.height = h;
    const size_t colour = size_t(header.Channels());

    // Interlaced images are read whole: each pass adds to the rows of the one
    // before. So are those whose EXIF block (and with it the orientation)
    // comes only after the image data.
    const bool interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    if (interlaced || (header.Exif.empty() && ExifAfterImageData(data))) {
        TDecodedImage whole = std::move(header);
        whole.Allocate(w, h, whole.Layout, alpha);
        std::vector<uint8_t> interleaved;
        uint8_t* target = whole.Samples.data();
        if (alpha) {
            SizePlane(interleaved, size_t(w) * size_t(h) * size_t(s.channels));
            target = interleaved.data();
        }
        std::vector<png_bytep> rows(static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = target + size_t(y) * size_t(w) * size_t(s.channels);
        s.rows = rows.data();
        if (interlaced) {
            if (!Guarded(s, StepPixels)) ThrowDecodeError(std::string("PNG: ") + s.message);
        } else {
            s.samples = target;
            s.count = h;
            s.alpha = nullptr;
            if (!Guarded(s, StepRows)) ThrowDecodeError(std::string("PNG: ") + s.message);
        }
        // Damage after the image data costs only the metadata found there.
        if (Guarded(s, StepEnd)) TakeChunks(s, whole);
        if (alpha)
            SplitRow(interleaved.data(), whole.Samples.data(), whole.Alpha.data(), size_t(w) * size_t(h), s.channels);
        interleaved = {};
        std::vector<uint8_t> samples = std::move(whole.Samples), plane = std::move(whole.Alpha);
        whole.Samples.clear();
        whole.Alpha.clear();
        sink.Begin(whole, alpha);
        sink.Rows(0, h, samples.data(), alpha ? plane.data() : nullptr);
        return;
    }

    sink.Begin(header, alpha);
    // Rows in bunches of 16 into the sink's buffers or small ones of this
    // decoder; with alpha each row goes through one interleaved row.
    constexpr int32_t kBunch = 16;
    std::vector<uint8_t> ownSamples, ownAlpha, interleaved;
    if (alpha) {
        interleaved.resize(size_t(w) * size_t(s.channels));
        s.row = interleaved.data();
    }
    for (int32_t y = 0; y < h; y += kBunch) {
        s.count = std::min(kBunch, h - y);
        s.samples = TargetOrOwn(sink.BunchTarget(y, kBunch), ownSamples, size_t(w) * colour * kBunch);
        s.alpha = alpha ? TargetOrOwn(sink.AlphaTarget(y), ownAlpha, size_t(w) * kBunch) : nullptr;
        if (!Guarded(s, StepRows)) ThrowDecodeError(std::string("PNG: ") + s.message);
        sink.Rows(y, s.count, s.samples, s.alpha);
    }
    // Chunks after the image data are read for their errors' sake only: what
    // could matter there (an EXIF block) took the whole-picture road above.
    Guarded(s, StepEnd);
}

void DecodePng(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamPng(data, rows);
}

} // namespace pm
