#include "imaging/codecs/Resize.Decoder.h"

#include <array>
#include <mutex>
#include <new>

#include <lcms2.h>
#include <tiffio.h>

#include "imaging/Resize.Memory.h"
#include "imaging/codecs/Resize.Color.h"
#include "imaging/codecs/Resize.ExifRead.h"
#include "imaging/codecs/Resize.Orientation.h"
#include "base/Error.h"

namespace pm {

void ThrowDecodeError(const std::string& detail) { throw Error(kDecodeFailedMessage, detail, TErrorKind::DecodeFailed); }

void CheckDeclaredSize(int64_t width, int64_t height) {
    if (!ValidImageSize(width, height))
        ThrowDecodeError("declared size " + std::to_string(width) + "x" + std::to_string(height) +
                         " outside the pixel budget");
}

int TDecodedImage::Channels() const noexcept {
    switch (Layout) {
    case TSampleLayout::Gray: return 1;
    case TSampleLayout::Bgr: return 3;
    case TSampleLayout::Cmyk: return 4;
    }
    return 3;
}

void TDecodedImage::Allocate(int32_t width, int32_t height, TSampleLayout layout, bool withAlpha) {
    CheckDeclaredSize(width, height);
    Width = width;
    Height = height;
    Layout = layout;
    SizePlane(Samples, size_t(width) * size_t(height) * size_t(Channels()), 0);
    if (withAlpha)
        SizePlane(Alpha, size_t(width) * size_t(height), 255);
    else
        Alpha.clear();
}

namespace {

// Order matters only where signatures could overlap; formats whose container
// is TIFF (camera RAW) must come before the plain TIFF row.
constexpr std::array<TDecoderEntry, 10> kDecoders = {{
    {"JPEG", IsJpeg, DecodeJpeg},
    {"PNG", IsPng, DecodePng},
    {"GIF", IsGif, DecodeGif},
    {"WebP", IsWebp, DecodeWebp},
    {"PSD", IsPsd, DecodePsd},
    {"HEIF", IsHeif, DecodeHeif},
    {"JPEG XL", IsJxl, DecodeJxl},
    {"RAW", IsRaw, DecodeRaw},
    {"TIFF", IsTiff, DecodeTiff},
    {"BMP", IsBmp, DecodeBmp},
}};

} // namespace

void ConfigureDecoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        cmsSetLogErrorHandler(nullptr);
    });
}

std::span<const TDecoderEntry> Decoders() { return kDecoders; }

const TDecoderEntry* FindDecoder(TBytes data) {
    for (const auto& entry : kDecoders)
        if (entry.Matches(data)) return &entry;
    return nullptr;
}

void DecodeImage(TBytes data, TImage& out) {
    const TDecoderEntry* decoder = FindDecoder(data);
    if (!decoder) ThrowDecodeError("unknown image format");
    try {
        TDecodedImage decoded;
        decoder->Decode(data, decoded);
        if (decoded.Width <= 0 || decoded.Height <= 0 ||
            decoded.Samples.size() != decoded.Stride() * size_t(decoded.Height))
            ThrowDecodeError(std::string(decoder->Name) + ": empty image");

        TExifFacts facts;
        if (!decoded.Exif.empty()) facts = ReadExif(decoded.Exif);
        int32_t orientation = decoded.Orientation != 0 ? decoded.Orientation : facts.Orientation;
        TCameraInfo camera = decoded.Camera ? *decoded.Camera : facts.Camera;

        TImage image;
        ConvertToSrgb(decoded, image);
        if (!decoded.Upright) ApplyOrientation(image, orientation);
        image.Camera = std::move(camera);
        out = std::move(image);
    } catch (const std::bad_alloc&) {
        ThrowDecodeError(std::string(decoder->Name) + ": out of memory");
    } catch (const std::length_error&) {
        ThrowDecodeError(std::string(decoder->Name) + ": out of memory");
    }
}

} // namespace pm
