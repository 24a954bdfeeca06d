// PNG through libpng. libpng reports errors by longjmp to png_jmpbuf; only the
// libpng calls run under Guarded(), in steps that own no C++ objects.
// Colour: an iCCP profile is handed on; otherwise cICP, or gAMA and cHRM,
// become a profile where they describe something other than sRGB. 16-bit
// files with such a profile are converted from their 16 bits here (a linear
// file reduced to 8 bits first would lose its shadows); all others are
// reduced to 8 bits by libpng as before.
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <optional>
#include <vector>

#include <png.h>

#include "imaging/Resize.Memory.h"
#include "imaging/codecs/Resize.Color.h"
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
    bool wide = false; // 16-bit samples kept (set before StepTransforms)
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
}

void StepTransforms(TPngState& s) {
    const int type = png_get_color_type(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    const uint64_t bitsPerPixel = uint64_t(png_get_channels(s.png, s.info)) * uint64_t(depth);
    s.rawBytes = uint64_t(png_get_image_height(s.png, s.info)) *
                 (1 + (uint64_t(png_get_image_width(s.png, s.info)) * bitsPerPixel + 7) / 8);
    if (depth == 16 && !s.wide) png_set_scale_16(s.png);
    if (depth == 16 && s.wide && std::endian::native == std::endian::little) png_set_swap(s.png);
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
    const size_t sampleBytes = s.wide ? 2 : 1;
    for (int32_t r = 0; r < s.count; ++r) {
        uint8_t* target = s.samples + size_t(r) * w * colour * sampleBytes;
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

// Calls visit(type, payload, length) for the chunks in order until it
// returns false. Walks the chunk headers only; a chunk whose payload would
// run past the end is visited without it (payload null) and ends the walk, a
// damaged chunk list being libpng's to judge.
template <typename Visit>
void WalkChunks(TBytes d, Visit visit) {
    for (size_t pos = 8; pos + 12 <= d.size();) {
        const uint32_t length = (uint32_t(d[pos]) << 24) | (uint32_t(d[pos + 1]) << 16) |
                                (uint32_t(d[pos + 2]) << 8) | uint32_t(d[pos + 3]);
        const uint8_t* type = d.data() + pos + 4;
        const bool whole = length <= d.size() - pos - 12;
        if (!visit(type, whole ? type + 4 : nullptr, length) || !whole) return;
        pos += 12 + size_t(length);
    }
}

// True when an eXIf chunk follows the first IDAT chunk.
bool ExifAfterImageData(TBytes d) {
    bool seenData = false, found = false;
    WalkChunks(d, [&](const uint8_t* type, const uint8_t*, uint32_t) {
        if (std::memcmp(type, "IDAT", 4) == 0) seenData = true;
        else if (std::memcmp(type, "eXIf", 4) == 0 && seenData) found = true;
        else if (std::memcmp(type, "IEND", 4) == 0) return false;
        return !found;
    });
    return found;
}

// The 4 bytes of a cICP chunk before the image data; false without one.
bool FindCicp(TBytes d, uint8_t cicp[4]) {
    bool found = false;
    WalkChunks(d, [&](const uint8_t* type, const uint8_t* payload, uint32_t length) {
        if (std::memcmp(type, "IDAT", 4) == 0) return false;
        if (payload && length == 4 && std::memcmp(type, "cICP", 4) == 0) {
            std::memcpy(cicp, payload, 4);
            found = true;
        }
        return !found;
    });
    return found;
}

// gAMA at 1/2.2 as writers store it means sRGB: such files are shown as sRGB
// (as before), not with a pure power curve, which differs in the shadows.
constexpr png_fixed_point kSrgbLikeGamma = 45455, kSrgbLikeSlack = 100;

// The profile of what cICP, or else sRGB, gAMA and cHRM, say; empty for sRGB,
// for files that say nothing, and where iCCP is present (its profile wins).
// libpng's getters do not raise errors, so this runs outside Guarded().
std::vector<uint8_t> ChunkProfile(const TPngState& s, TBytes data) {
    if (png_get_valid(s.png, s.info, PNG_INFO_iCCP)) return {};
    const bool grey = (png_get_color_type(s.png, s.info) & PNG_COLOR_MASK_COLOR) == 0;
    TColourSpace space;
    uint8_t cicp[4];
    // Matrix 0 (RGB) only, as PNG requires; narrow range is taken as full.
    if (FindCicp(data, cicp) && cicp[2] == 0 && CicpSpace(cicp[0], cicp[1], space))
        return IsSrgb(space) ? std::vector<uint8_t>{} : ProfileOf(space, grey);
    if (png_get_valid(s.png, s.info, PNG_INFO_sRGB)) return {};
    png_fixed_point gamma = 0;
    // Gammas beyond 0.01 .. 10 are damage, not a picture's coding.
    if (png_get_gAMA_fixed(s.png, s.info, &gamma) && gamma >= 1000 && gamma <= 1000000 &&
        std::abs(gamma - kSrgbLikeGamma) > kSrgbLikeSlack)
        space.Exponent = 100000.0 / double(gamma);
    double wx = 0, wy = 0, rx = 0, ry = 0, gx = 0, gy = 0, bx = 0, by = 0;
    if (png_get_cHRM(s.png, s.info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by)) {
        const double xy[8] = {rx, ry, gx, gy, bx, by, wx, wy};
        bool usable = true;
        for (double v : xy) usable &= v > 0.0 && v < 1.0;
        if (usable) std::copy(xy, xy + 8, space.Xy);
    }
    return IsSrgb(space) ? std::vector<uint8_t>{} : ProfileOf(space, grey);
}

// Rows of 16-bit samples (and alpha) as read with s.wide into 8-bit sRGB BGR
// and an 8-bit alpha plane.
void NarrowRows(const TSrgbRows& colour, const TPngState& s, const uint8_t* raw, size_t pixels, uint8_t* bgr,
                uint8_t* alpha) {
    colour.Convert(raw, bgr, pixels);
    if (!alpha) return;
    const size_t step = size_t(s.channels);
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t v;
        std::memcpy(&v, raw + (i * step + step - 1) * 2, 2);
        alpha[i] = Narrow16(v);
    }
}

} // namespace

// IHDR, which the signature is always followed by. Interlaced pictures are
// read whole (StreamPng); so are those with an EXIF block after the image
// data, but that takes the whole file to see, and such files are rare, so
// they count as streamed here.
bool PeekPng(TBytes head, TPeekedSize& size) {
    if (head.size() < 29 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return false;
    const auto be32 = [&](size_t at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    size.Width = be32(16);
    size.Height = be32(20);
    size.Whole = head[28] != 0;
    return true;
}

bool IsPng(TBytes d) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && std::memcmp(d.data(), kSig, 8) == 0;
}

namespace {

// The picture's shape as the transforms deliver it.
struct TPngLayout {
    int32_t w = 0, h = 0;
    bool alpha = false;
    size_t colour = 0; // channels of the header's layout
    size_t rawRow = 0; // bytes of one row as libpng delivers it
    TSrgbRows* narrow = nullptr; // wide samples: their conversion
};

// The header, the transforms and the chunks before the image data; fills s's
// size fields and l (but for l.narrow).
TDecodedImage ReadPngHeader(TPngState& s, TBytes data, std::vector<uint8_t>& chunkProfile, TPngLayout& l) {
    if (!Guarded(s, StepHeader)) ThrowDecodeError(std::string("PNG: ") + s.message);
    chunkProfile = ChunkProfile(s, data);
    s.wide = !chunkProfile.empty() && png_get_bit_depth(s.png, s.info) == 16;
    if (!Guarded(s, StepTransforms)) ThrowDecodeError(std::string("PNG: ") + s.message);
    const int32_t w = int32_t(png_get_image_width(s.png, s.info));
    const int32_t h = int32_t(png_get_image_height(s.png, s.info));
    CheckDeclaredSize(w, h);
    // Deflate expands one byte into at most 1032.
    CheckPlausibleSize("PNG", s.rawBytes, data.size(), 1032);
    const bool gray = s.channels <= 2;
    l.alpha = s.channels == 2 || s.channels == 4;
    const size_t sampleBytes = s.wide ? 2 : 1;
    if (s.channels < 1 || s.channels > 4 ||
        png_get_rowbytes(s.png, s.info) != size_t(w) * size_t(s.channels) * sampleBytes)
        ThrowDecodeError("PNG: unexpected row layout");
    TDecodedImage header;
    header.Width = w;
    header.Height = h;
    // Wide samples are converted here, into sRGB BGR.
    header.Layout = gray && !s.wide ? TSampleLayout::Gray : TSampleLayout::Bgr;
    TakeChunks(s, header);
    if (!s.wide && !chunkProfile.empty()) header.Icc = chunkProfile;
    s.width = w;
    s.height = h;
    l.w = w;
    l.h = h;
    l.colour = size_t(header.Channels());
    l.rawRow = size_t(w) * size_t(s.channels) * sampleBytes;
    return header;
}

// The whole picture at once, then handed to the sink.
void ReadWhole(TPngState& s, TDecodedImage&& header, const TPngLayout& l, bool interlaced, TRowSink& sink) {
    const int32_t w = l.w, h = l.h;
    const bool alpha = l.alpha;
    TDecodedImage whole = std::move(header);
    whole.Allocate(w, h, whole.Layout, alpha);
    std::vector<uint8_t> interleaved;
    uint8_t* target = whole.Samples.data();
    if (alpha || s.wide) {
        SizePlane(interleaved, size_t(h) * l.rawRow);
        target = interleaved.data();
    }
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = target + size_t(y) * l.rawRow;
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
    if (s.wide)
        NarrowRows(*l.narrow, s, interleaved.data(), size_t(w) * size_t(h), whole.Samples.data(),
                   alpha ? whole.Alpha.data() : nullptr);
    else if (alpha)
        SplitRow(interleaved.data(), whole.Samples.data(), whole.Alpha.data(), size_t(w) * size_t(h), s.channels);
    interleaved = {};
    std::vector<uint8_t> samples = std::move(whole.Samples), plane = std::move(whole.Alpha);
    whole.Samples.clear();
    whole.Alpha.clear();
    const size_t stride = whole.Stride();
    sink.Begin(whole, alpha);
    HandRows(sink, 0, h, samples.data(), stride, alpha ? plane.data() : nullptr, w);
}

// Rows in bunches of 16 into the sink's room; with alpha each row goes
// through one interleaved row.
void ReadBunches(TPngState& s, TDecodedImage& header, const TPngLayout& l, TRowSink& sink) {
    const int32_t w = l.w, h = l.h;
    sink.Begin(header, l.alpha);
    constexpr int32_t kBunch = 16;
    // Wide rows are read as they are into raw and converted from there.
    std::vector<uint8_t> interleaved, raw;
    if (l.alpha && !s.wide) {
        interleaved.resize(size_t(w) * size_t(s.channels));
        s.row = interleaved.data();
    }
    if (s.wide) raw.resize(l.rawRow * kBunch);
    for (int32_t y = 0; y < h; y += kBunch) {
        s.count = std::min(kBunch, h - y);
        const TRowRoom room = sink.Room(y, s.count);
        uint8_t* samples = room.Samples;
        uint8_t* plane = l.alpha ? room.Alpha : nullptr;
        s.samples = s.wide ? raw.data() : samples;
        s.alpha = s.wide ? nullptr : plane;
        if (!Guarded(s, StepRows)) ThrowDecodeError(std::string("PNG: ") + s.message);
        if (s.wide) NarrowRows(*l.narrow, s, raw.data(), size_t(w) * size_t(s.count), samples, plane);
        sink.Done(y, s.count);
    }
    // Chunks after the image data are read for their errors' sake only: what
    // could matter there (an EXIF block) took the whole-picture road.
    Guarded(s, StepEnd);
}

} // namespace

void StreamPng(TBytes data, TRowSink& sink) {
    TPngState s;
    s.data = data.data();
    s.size = data.size();
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (!s.png) ThrowDecodeError("PNG: no read struct");
    TPngGuard guard{s};
    s.info = png_create_info_struct(s.png);
    if (!s.info) ThrowDecodeError("PNG: no info struct");

    std::vector<uint8_t> chunkProfile;
    TPngLayout layout;
    TDecodedImage header = ReadPngHeader(s, data, chunkProfile, layout);
    std::optional<TSrgbRows> narrow;
    if (s.wide)
        narrow.emplace(s.channels <= 2 ? TSampleLayout::Gray : TSampleLayout::Bgr, chunkProfile,
                       TSampleFormat{true, layout.alpha});
    layout.narrow = narrow ? &*narrow : nullptr;

    // Interlaced images are read whole: each pass adds to the rows of the one
    // before. So are those whose EXIF block (and with it the orientation)
    // comes only after the image data.
    const bool interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    if (interlaced || (header.Exif.empty() && ExifAfterImageData(data)))
        ReadWhole(s, std::move(header), layout, interlaced, sink);
    else
        ReadBunches(s, header, layout, sink);
}

void DecodePng(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamPng(data, rows);
}

} // namespace pm
