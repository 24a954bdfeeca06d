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

void CheckPlausibleSize(const char* format, uint64_t units, size_t dataBytes, uint64_t unitsPerByte) {
    // Headers and tables count as coded data too, which only loosens the bound.
    const uint64_t most = uint64_t(dataBytes) * unitsPerByte;
    if (units > most)
        ThrowDecodeError(std::string(format) + ": " + std::to_string(units) + " declared from only " +
                         std::to_string(dataBytes) + " bytes");
}

namespace {
int ChannelsOf(TSampleLayout layout) noexcept {
    switch (layout) {
    case TSampleLayout::Gray: return 1;
    case TSampleLayout::Bgr: return 3;
    case TSampleLayout::Cmyk: return 4;
    }
    return 3;
}
} // namespace

void TDecodedImage::ClaimFor(int64_t width, int64_t height, uint64_t libraryBytes) {
    CheckDeclaredSize(width, height);
    // Allocate's share at its largest (four channels and alpha) plus the library's.
    const uint64_t need = uint64_t(width) * uint64_t(height) * 13 + libraryBytes;
    if (!Claim.Claim(need))
        ThrowDecodeError("needs " + std::to_string(need >> 20) + " MiB, more than the machine has");
}

int TDecodedImage::Channels() const noexcept { return ChannelsOf(Layout); }

void TDecodedImage::Allocate(int32_t width, int32_t height, TSampleLayout layout, bool withAlpha) {
    CheckDeclaredSize(width, height);
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // Samples and alpha here, then the BGR image with its alpha and one turned
    // copy of it while the orientation is applied.
    const uint64_t need = pixels * uint64_t(ChannelsOf(layout) + (withAlpha ? 1 : 0) + 8);
    if (Claim.Bytes() < need && !Claim.Claim(need))
        ThrowDecodeError("needs " + std::to_string(need >> 20) + " MiB, more than the machine has");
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
