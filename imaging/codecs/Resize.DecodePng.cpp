// PNG through libpng. libpng reports errors by longjmp to png_jmpbuf; only the
// libpng calls run under Guarded(), in steps that own no C++ objects.
#include <csetjmp>
#include <cstring>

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

void StepPixels(TPngState& s) {
    if (s.rows) {
        png_read_image(s.png, s.rows);
        return;
    }
    const size_t w = size_t(s.width), colour = size_t(s.channels <= 2 ? 1 : 3);
    for (int32_t y = 0; y < s.height; ++y) {
        uint8_t* target = s.samples + size_t(y) * w * colour;
        if (!s.alpha) {
            png_read_row(s.png, target, nullptr);
            continue;
        }
        png_read_row(s.png, s.row, nullptr);
        SplitRow(s.row, target, s.alpha + size_t(y) * w, w, s.channels);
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

} // namespace

bool IsPng(TBytes d) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && std::memcmp(d.data(), kSig, 8) == 0;
}

void DecodePng(TBytes data, TDecodedImage& out) {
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
    out.Allocate(w, h, gray ? TSampleLayout::Gray : TSampleLayout::Bgr, alpha);
    TakeChunks(s, out);

    s.width = w;
    s.height = h;
    s.samples = out.Samples.data();
    s.alpha = alpha ? out.Alpha.data() : nullptr;
    // Interlaced images are read whole: each pass adds to the rows of the one
    // before. With alpha they go through one interleaved copy.
    const bool interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    std::vector<uint8_t> interleaved;
    std::vector<png_bytep> rows;
    if (interlaced) {
        uint8_t* target = out.Samples.data();
        if (alpha) {
            SizePlane(interleaved, size_t(w) * size_t(h) * size_t(s.channels));
            target = interleaved.data();
        }
        rows.resize(static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = target + size_t(y) * size_t(w) * size_t(s.channels);
        s.rows = rows.data();
    } else if (alpha) {
        interleaved.resize(size_t(w) * size_t(s.channels));
        s.row = interleaved.data();
    }
    if (!Guarded(s, StepPixels)) ThrowDecodeError(std::string("PNG: ") + s.message);
    // Damage after the image data costs only the metadata found there.
    if (Guarded(s, StepEnd)) TakeChunks(s, out);

    if (interlaced && alpha)
        SplitRow(interleaved.data(), out.Samples.data(), out.Alpha.data(), size_t(w) * size_t(h), s.channels);
}

} // namespace pm
