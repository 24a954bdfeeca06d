// HEIC, HEIF and AVIF through libheif: the primary image, 8 bits per channel
// (deeper images are reduced by libheif), with alpha. libheif applies the
// container's irot/imir/clap transforms itself, so the picture is upright as
// decoded and the EXIF orientation inside these files is not applied again.
// Colour: an ICC profile is handed on; an nclx description with primaries or
// a transfer curve other than sRGB's becomes an lcms profile. PQ and HLG
// curves are taken as sRGB (no tone mapping), so HDR files look flat.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "imaging/codecs/Resize.Color.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "platform/Processors.h"

namespace pm {
namespace {

[[noreturn]] void Fail(const std::string& what) { ThrowDecodeError("HEIF: " + what); }
void Check(const heif_error& e, const char* step) {
    if (e.code != heif_error_Ok) Fail(std::string(step) + ": " + (e.message ? e.message : "?"));
}

struct TContextFree { void operator()(heif_context* c) const { heif_context_free(c); } };
struct THandleFree { void operator()(heif_image_handle* h) const { heif_image_handle_release(h); } };
struct TImageFree { void operator()(heif_image* i) const { heif_image_release(i); } };
struct TOptionsFree { void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); } };
struct TNclxFree { void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); } };

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// An ICC profile for nclx colour that is not plain sRGB; empty when sRGB fits.
std::vector<uint8_t> NclxProfile(const heif_color_profile_nclx& n) {
    const int primaries = n.color_primaries, transfer = n.transfer_characteristics;
    TColourSpace space;
    if (transfer == 4) space.Exponent = 2.2;
    else if (transfer == 5) space.Exponent = 2.8;
    else if (transfer == 8) space.Exponent = 1.0;
    // BT.709-like curves (1, 6, 14, 15) are displayed as sRGB, as everywhere else.
    const bool srgbPrimaries = primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               primaries == heif_color_primaries_unspecified;
    if (srgbPrimaries && space.Exponent == 0) return {};
    const float xy[8] = {n.color_primary_red_x,   n.color_primary_red_y,   n.color_primary_green_x,
                         n.color_primary_green_y, n.color_primary_blue_x,  n.color_primary_blue_y,
                         n.color_primary_white_x, n.color_primary_white_y};
    for (int k = 0; k < 8; ++k) {
        if (!std::isfinite(xy[k]) || xy[k] <= 0.0f || xy[k] >= 1.0f) return {};
        space.Xy[k] = xy[k];
    }
    return ProfileOf(space, false);
}

std::vector<uint8_t> ColourProfile(const heif_image_handle* handle, const heif_image* image) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            return icc;
        return {};
    }
    // A colr box of the item, else what the coded stream itself says.
    // libheif may hand out the profile even with an error; it is ours to free then too.
    heif_color_profile_nclx* raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw) {
        heif_nclx_color_profile_free(raw);
        raw = nullptr;
        if (heif_image_get_nclx_color_profile(image, &raw).code != heif_error_Ok) {
            heif_nclx_color_profile_free(raw);
            raw = nullptr;
        }
    }
    std::unique_ptr<heif_color_profile_nclx, TNclxFree> nclx(raw);
    return nclx ? NclxProfile(*nclx) : std::vector<uint8_t>{};
}

// The first Exif item: a 4-byte offset to the TIFF header, then the block.
std::vector<uint8_t> ExifBlock(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    std::vector<uint8_t> item(heif_image_handle_get_metadata_size(handle, id));
    if (item.size() < 4 || heif_image_handle_get_metadata(handle, id, item.data()).code != heif_error_Ok)
        return {};
    const size_t offset = U32(item.data());
    if (offset > item.size() - 4) return {};
    return std::vector<uint8_t>(item.begin() + 4 + std::ptrdiff_t(offset), item.end());
}

} // namespace

void StreamHeif(TBytes data, TRowSink& sink) {
    static std::once_flag init;
    std::call_once(init, [] { heif_init(nullptr); });

    std::unique_ptr<heif_context, TContextFree> ctx(heif_context_alloc());
    if (!ctx) Fail("no context");
    // libheif's own size limit, set to the pipeline's; the pixel count is checked below.
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxImageSide);
    // The tiles of a grid image (large camera and stitched pictures) are
    // decoded in parallel on libheif's own threads, at most one per processor
    // this process may use; a single-image file uses none of them.
    heif_context_set_max_decoding_threads(ctx.get(), platform::UsableProcessors());
    Check(heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr), "read");
    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_get_primary_image_handle(ctx.get(), &rawHandle), "primary image");
    std::unique_ptr<heif_image_handle, THandleFree> handle(rawHandle);

    const int64_t declaredW = heif_image_handle_get_width(handle.get());
    const int64_t declaredH = heif_image_handle_get_height(handle.get());
    CheckDeclaredSize(declaredW, declaredH);
    CheckPlausibleSize("HEIF", uint64_t(declaredW) * uint64_t(declaredH), data.size(), kPredictedPixelsPerByte);
    // libheif holds the decoded planes (up to 16 bits, three or four of them)
    // and the interleaved result at once.
    TDecodedImage header;
    header.ClaimFor(declaredW, declaredH, kRowsAtOnce, uint64_t(declaredW) * uint64_t(declaredH) * 12, sink);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;

    std::unique_ptr<heif_decoding_options, TOptionsFree> options(heif_decoding_options_alloc());
    if (!options) Fail("no options");
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    Check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()),
          "decode");
    std::unique_ptr<heif_image, TImageFree> image(rawImage);

    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    if (!plane || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        Fail("no 8-bit plane");
    CheckDeclaredSize(w, h);
    if (stride < w * channels) Fail("bad stride");

    header.Width = w;
    header.Height = h;
    header.Layout = TSampleLayout::Bgr;
    header.Icc = ColourProfile(handle.get(), image.get());
    header.Exif = ExifBlock(handle.get());
    header.Upright = true;
    sink.Begin(header, alpha);
    // libheif gives the picture whole, interleaved RGB(A); it goes on by
    // bunches of rows, so no second full-size copy is made when the sink
    // scales.
    for (int y0 = 0; y0 < h; y0 += kRowsAtOnce) {
        const int rows = std::min(kRowsAtOnce, h - y0);
        const TRowRoom room = sink.Room(y0, rows);
        uint8_t* samples = room.Samples;
        uint8_t* alphaRows = alpha ? room.Alpha : nullptr;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* s = plane + size_t(y0 + r) * size_t(stride);
            uint8_t* d = samples + size_t(r) * size_t(w) * 3;
            uint8_t* a = alpha ? alphaRows + size_t(r) * size_t(w) : nullptr;
            for (int x = 0; x < w; ++x, s += channels, d += 3) {
                unsigned r8 = s[0], g = s[1], b = s[2];
                if (alpha) {
                    const unsigned av = s[3];
                    a[x] = uint8_t(av);
                    if (premultiplied && av != 0 && av != 255) {
                        r8 = std::min(255u, (r8 * 255 + av / 2) / av);
                        g = std::min(255u, (g * 255 + av / 2) / av);
                        b = std::min(255u, (b * 255 + av / 2) / av);
                    }
                }
                d[0] = uint8_t(b);
                d[1] = uint8_t(g);
                d[2] = uint8_t(r8);
            }
        }
        sink.Done(y0, rows);
    }
}

void DecodeHeif(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamHeif(data, rows);
}

} // namespace pm
