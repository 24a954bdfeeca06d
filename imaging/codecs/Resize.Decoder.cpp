/*
 * Chooses a decoder by testing the content against a table, runs it and turns its output into the
 * finished sRGB, upright picture. DecodeImage has two roads: with an edge and a decoder that
 * streams, rows pass through TScaleRows and are scaled as they arrive; otherwise the decoder fills
 * a TDecodedImage, which Finish converts and turns before any scaling. TScaleRows itself falls
 * back to collecting the whole picture when streaming would gain nothing. Memory is claimed before
 * the large buffers are sized, and ClaimEstimate predicts that claim from the first bytes with the
 * same formulas. Failures leave through the Throw functions, which pair a translated message with
 * a technical detail and an error kind.
 */
#include "imaging/codecs/Resize.Decoder.h"
#include "base/Translate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include <lcms2.h>

#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Scale.h"
#include "options/Resize.Options.h"
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/codecs/Resize.Color.h"
#include "imaging/codecs/Resize.ExifRead.h"
#include "imaging/codecs/Resize.Orientation.h"
#include "base/Error.h"

namespace pm {

void ThrowDecodeError(const std::string& detail) { throw Error(Tr(kDecodeFailedMessage), detail, TErrorKind::DecodeFailed); }

void ThrowNotAnImage(const std::string& detail) { throw Error(Tr(kNotAnImageMessage), detail, TErrorKind::NotAnImage); }

void ThrowOutOfMemory(const std::string& detail) {
    throw Error(Tr("Der freie Arbeitsspeicher reicht für dieses Bild nicht."), detail, TErrorKind::OutOfMemory);
}

// The memory variant names only the picture's size, since no fixed limit applies there. The other
// one also states the limits, the pixel budget cut down to whole megapixels by integer division.
void ThrowTooLarge(int64_t width, int64_t height, bool memory, const std::string& detail) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    if (memory)
        throw Error(Fill(Tr("Das Bild ist zu groß für den freien Arbeitsspeicher: %1 × %2 Pixel."), {w, h}), detail,
                    TErrorKind::TooLarge);
    throw Error(Fill(Tr("Das Bild ist zu groß: %1 × %2 Pixel. Möglich sind höchstens %3 Megapixel und %4 Pixel je Seite."),
                     {w, h, std::to_string(kMaxImagePixels / 1000000), std::to_string(kMaxImageSide)}),
                detail, TErrorKind::TooLarge);
}

void CheckDeclaredSize(int64_t width, int64_t height) {
    if (ValidImageSize(width, height)) return;
    const std::string detail =
        "declared size " + std::to_string(width) + "x" + std::to_string(height) + " outside the pixel budget";
    // Only sizes that failed the budget test get here, so a side of 0 or less counts as damage and
    // whatever remains is too large.
    if (width <= 0 || height <= 0) ThrowDecodeError(detail);
    ThrowTooLarge(width, height, false, detail);
}

void CheckPlausibleSize(const char* format, uint64_t units, size_t dataBytes, uint64_t unitsPerByte) {
    // Headers and tables count as coded data too, which only loosens the bound.
    const uint64_t most = uint64_t(dataBytes) * unitsPerByte;
    // Equality still passes. With 65536 units per byte, 100 bytes allow 6553600 pixels: 2560 x
    // 2560 is accepted, 2561 x 2560 is not. With 0 data bytes every size above 0 is refused.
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
    // Reached only by a value outside the enumerators; it is then counted as three channels, like
    // Bgr.
    return 3;
}
} // namespace

// Allocate's share at its largest: four channels and alpha, then the BGR
// image with alpha and its turned copy.
constexpr uint64_t kWholePictureBytesPerPixel = 13;

void TDecodedImage::ClaimFor(int64_t width, int64_t height, int32_t rows, uint64_t libraryBytes,
                             const TRowSink& sink) {
    // Must come before the sum below: HeldBytes casts the sides to unsigned, so a negative one
    // would turn into a huge figure.
    CheckDeclaredSize(width, height);
    // The sink decides its own share, so the same decoder claims the whole picture for
    // TCollectRows but much less for a TScaleRows that streams.
    const uint64_t need = sink.HeldBytes(width, height, rows) + libraryBytes;
    if (!Claim.Claim(need))
        ThrowTooLarge(width, height, true, "needs " + std::to_string(need >> 20) + " MiB, more than the machine has");
}

int TDecodedImage::Channels() const noexcept { return ChannelsOf(Layout); }

void TDecodedImage::Allocate(int32_t width, int32_t height, TSampleLayout layout, bool withAlpha) {
    CheckDeclaredSize(width, height);
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // Samples and alpha here, then the BGR image with its alpha and one turned
    // copy of it while the orientation is applied.
    const uint64_t need = pixels * uint64_t(ChannelsOf(layout) + (withAlpha ? 1 : 0) + 8);
    // A claim made earlier by ClaimFor is kept when it is large enough. For 1000 x 1000 BGR with
    // alpha the need is 3 + 1 + 8 = 12 bytes a pixel, 12000000 in all, while ClaimFor with a
    // collecting sink has already claimed at least 13000000.
    if (Claim.Bytes() < need && !Claim.Claim(need))
        ThrowTooLarge(width, height, true, "needs " + std::to_string(need >> 20) + " MiB, more than the machine has");
    Width = width;
    Height = height;
    // Has to be set before the samples are sized, because Channels() reads it.
    Layout = layout;
    SizePlane(Samples, size_t(width) * size_t(height) * size_t(Channels()), 0);
    if (withAlpha)
        SizePlane(Alpha, size_t(width) * size_t(height), 255);
    else
        Alpha.clear();
}

// A count of 40 goes over as bunches of 16, 16 and 8 rows; a count of 0 never asks the sink for
// room.
void HandRows(TRowSink& sink, int32_t y, int32_t count, const uint8_t* samples, size_t rowBytes,
              const uint8_t* alpha, int32_t width) {
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(kRowsAtOnce, count - done);
        const TRowRoom room = sink.Room(y + done, n);
        // One copy covers the whole bunch, so rowBytes must equal the sink's packed row length;
        // source rows with padding would land shifted and overrun the room.
        std::memcpy(room.Samples, samples + size_t(done) * rowBytes, rowBytes * size_t(n));
        if (alpha && room.Alpha)
            std::memcpy(room.Alpha, alpha + size_t(done) * size_t(width), size_t(width) * size_t(n));
        sink.Done(y + done, n);
        done += n;
    }
}

uint64_t TCollectRows::HeldBytes(int64_t width, int64_t height, int32_t /*rows*/) const {
    // Uses the largest case for every layout, four channels and alpha plus 8 bytes, so the claim
    // also covers whatever Allocate asks for later.
    return uint64_t(width) * uint64_t(height) * kWholePictureBytesPerPixel;
}

void TCollectRows::Begin(TDecodedImage& header, bool alpha) {
    // TScaleRows passes the very object this sink was built on; moving it onto itself could lose
    // the profile and the EXIF block.
    if (&header != &out_) out_ = std::move(header);
    out_.Allocate(out_.Width, out_.Height, out_.Layout, alpha);
}

TRowRoom TCollectRows::Room(int32_t y, int32_t /*count*/) {
    // The pointers lead straight into the final planes, which is why Done has nothing to do here.
    return {out_.Row(y), out_.Alpha.empty() ? nullptr : out_.AlphaRow(y)};
}

void TCollectRows::Trailer(TDecodedImage& late) {
    if (late.Camera) out_.Camera = std::move(late.Camera);
}

namespace {

// The logical screen, which giflib's decode allocates whole.
bool PeekGif(TBytes head, TPeekedSize& size) {
    // The size fields end at byte 9. Both are little-endian: bytes 0x80 0x02 give 128 + 2 * 256 =
    // 640.
    if (head.size() < 10) return false;
    size.Width = int64_t(head[6]) | int64_t(head[7]) << 8;
    size.Height = int64_t(head[8]) | int64_t(head[9]) << 8;
    return true;
}

// Order matters only where signatures could overlap; formats whose container
// is TIFF (camera RAW) must come before the plain TIFF row. GIF, WebP, HEIF,
// JPEG XL, RAW and TIFF are decoded by modules loaded on their first file
// (Resize.CodecModule.h); their content tests stay here in the core.
constexpr std::array<TDecoderEntry, 10> kDecoders = {{
    {"JPEG", IsJpeg, DecodeJpeg, StreamJpeg, PeekJpeg},
    {"PNG", IsPng, DecodePng, StreamPng, PeekPng},
    {"GIF", IsGif, ModuleDecode<TCodecModuleId::Gif>, nullptr, PeekGif},
    {"WebP", IsWebp, ModuleDecode<TCodecModuleId::Webp>, ModuleStream<TCodecModuleId::Webp>},
    {"PSD", IsPsd, DecodePsd, nullptr, PeekPsd},
    {"HEIF", IsHeif, ModuleDecode<TCodecModuleId::Heif>, ModuleStream<TCodecModuleId::Heif>},
    {"JPEG XL", IsJxl, ModuleDecode<TCodecModuleId::Jxl>, ModuleStream<TCodecModuleId::Jxl>},
    {"RAW", IsRaw, ModuleDecode<TCodecModuleId::Raw>, ModuleStream<TCodecModuleId::Raw>},
    {"TIFF", IsTiff, ModuleDecode<TCodecModuleId::Tiff>, ModuleStream<TCodecModuleId::Tiff>},
    {"BMP", IsBmp, DecodeBmp, nullptr, PeekBmp},
}};

} // namespace

void ConfigureDecoders() {
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

const TDecoderEntry* FindDecoder(TBytes data) {
    // The first match wins, so the order of the table decides between overlapping tests.
    for (const auto& entry : kDecoders)
        if (entry.Matches(data)) return &entry;
    return nullptr;
}

namespace {

// What TScaleRows holds: streamed, only the scaled picture and its turned
// copy exist whole, beside the rows in flight between decoder and scaler
// (at least a bunch of `rows` of them, the room handed out); the sizes are
// the same for every orientation, but whether the picture streams is not, so
// both kinds of turn must stream.
uint64_t ScaledHeldBytes(int64_t width, int64_t height, int32_t edge, int32_t rows) {
    // Orientation 1 stands for the pictures that keep their sides and 6 for those turned by a
    // quarter. The orientation is not known at this point, so if either would not stream, the
    // whole picture is counted.
    if (!TScaleStream::Worthwhile(int32_t(width), int32_t(height), 1, edge) ||
        !TScaleStream::Worthwhile(int32_t(width), int32_t(height), 6, edge))
        return uint64_t(width) * uint64_t(height) * kWholePictureBytesPerPixel;
    const auto [dw, dh] = FitSize(int32_t(width), int32_t(height), edge);
    constexpr uint64_t kRowsInFlight = 512;
    // The 512 rows are a floor: a decoder asking for 16 at once still counts 512, one asking for
    // 2000 counts 2000. At a width of 6000 the floor comes to 6000 * 4 * 512 = 12288000 bytes.
    const uint64_t inFlight = std::max<uint64_t>(kRowsInFlight, uint64_t(std::max(rows, 0)));
    return uint64_t(dw) * uint64_t(dh) * kWholePictureBytesPerPixel + uint64_t(width) * 4 * inFlight;
}

// Order of precedence: a picture already turned by the decoder, then the container's own value,
// then the EXIF block. Applying EXIF to an upright picture would turn it twice.
int32_t OrientationOf(const TDecodedImage& decoded, const TExifFacts& facts) {
    if (decoded.Upright) return 1;
    return decoded.Orientation != 0 ? decoded.Orientation : facts.Orientation;
}

TExifFacts FactsOf(const TDecodedImage& decoded) {
    return decoded.Exif.empty() ? TExifFacts{} : ReadExif(decoded.Exif);
}

// The whole-picture result: sRGB, upright, camera fields.
void Finish(const char* name, TDecodedImage& decoded, TImage& out) {
    // Catches a decoder that returned without filling the picture, before the conversion relies on
    // the sample count.
    if (decoded.Width <= 0 || decoded.Height <= 0 || decoded.Samples.size() != decoded.Stride() * size_t(decoded.Height))
        ThrowDecodeError(std::string(name) + ": empty image");
    const TExifFacts facts = FactsOf(decoded);
    const int32_t orientation = OrientationOf(decoded, facts);
    TCameraInfo camera = decoded.Camera ? *decoded.Camera : facts.Camera;
    TImage image;
    ConvertToSrgb(decoded, image);
    ApplyOrientation(image, orientation);
    image.Camera = std::move(camera);
    // Assigned last, so an exception in the conversion or the turning leaves the caller's image as
    // it was.
    out = std::move(image);
}

// Rows converted to sRGB and scaled as they come. Where streaming gains
// nothing (the picture keeps its size) the rows are collected and take the
// whole-picture road.
class TScaleRows final : public TRowSink {
public:
    TScaleRows(const char* name, int32_t edge, TScaledRows* follow) : name_(name), edge_(edge), follow_(follow) {}

    void Begin(TDecodedImage& header, bool alpha) override {
        decoded_ = std::move(header);
        const TExifFacts facts = FactsOf(decoded_);
        camera_ = decoded_.Camera ? *decoded_.Camera : facts.Camera;
        const int32_t orientation = OrientationOf(decoded_, facts);
        // On the collecting road follow_ is told nothing, neither header nor rows.
        if (!TScaleStream::Worthwhile(decoded_.Width, decoded_.Height, orientation, edge_)) {
            collect_.emplace(decoded_);
            collect_->Begin(decoded_, alpha);
            return;
        }
        // The collecting road gets this check from Allocate; here it must be made explicitly
        // before the stream is built for the size.
        CheckDeclaredSize(decoded_.Width, decoded_.Height);
        stream_.emplace(decoded_.Width, decoded_.Height, orientation, alpha, edge_);
        colour_.emplace(decoded_.Layout, decoded_.Icc);
        if (follow_) {
            follow_->Header(camera_);
            stream_->Follow(follow_);
        }
    }
    uint64_t HeldBytes(int64_t width, int64_t height, int32_t rows) const override {
        return ScaledHeldBytes(width, height, edge_, rows);
    }

    // Samples already in sRGB BGR go straight into the stream's room; others
    // are written here and converted into it when done.
    TRowRoom Room(int32_t y, int32_t count) override {
        if (collect_) return collect_->Room(y, count);
        if (!stream_) ThrowDecodeError(std::string(name_) + ": rows before the header");
        // RowsSeen() is the next row expected, so gaps, repeats and going back are all refused.
        if (y != stream_->RowsSeen()) ThrowDecodeError(std::string(name_) + ": rows out of order");
        // Kept until Done, which needs the same room as the target of the conversion.
        room_ = stream_->Room(count);
        if (colour_->Identity()) return {room_.Bgr, room_.Alpha};
        const size_t bytes = decoded_.Stride() * size_t(count);
        // Grows only; a shorter last bunch uses the front of the buffer. Alpha needs no colour
        // conversion and is therefore written directly into the stream's room.
        if (stored_.size() < bytes) stored_.resize(bytes);
        return {stored_.data(), room_.Alpha};
    }

    void Done(int32_t y, int32_t count) override {
        if (collect_) return;
        if (y != stream_->RowsSeen()) ThrowDecodeError(std::string(name_) + ": rows out of order");
        // Must run before the stream's Done, which takes the rows in the room as final.
        if (!colour_->Identity()) colour_->Convert(stored_.data(), room_.Bgr, size_t(decoded_.Width) * size_t(count));
        stream_->Done(count);
    }

    void Trailer(TDecodedImage& late) override {
        // When collecting, the camera fields have to reach decoded_, where the whole-picture
        // Finish looks for them; camera_ is used only by the streamed result.
        if (collect_) collect_->Trailer(late);
        if (late.Camera) camera_ = std::move(*late.Camera);
    }

    void Finish(TImage& out) {
        if (!stream_ && !collect_) ThrowDecodeError(std::string(name_) + ": empty image");
        if (collect_) {
            // Qualified because this member hides the free function of the same name.
            pm::Finish(name_, decoded_, out);
            ScaleToEdge(out, edge_);
            return;
        }
        // A decoder that stops early without throwing would otherwise deliver a picture with its
        // lower rows missing.
        if (stream_->RowsSeen() != decoded_.Height) ThrowDecodeError(std::string(name_) + ": empty image");
        out = stream_->Finish();
        // Follows the assignment of the whole image, which would overwrite camera fields set
        // earlier.
        out.Camera = std::move(camera_);
    }

private:
    const char* name_;
    int32_t edge_;
    TScaledRows* follow_;
    TDecodedImage decoded_;
    TCameraInfo camera_;
    // After Begin exactly one of collect_ and stream_ is set, and colour_ goes with stream_. The
    // collector refers to decoded_, so this object must not be moved while in use.
    std::optional<TCollectRows> collect_;
    std::optional<TScaleStream> stream_;
    std::optional<TSrgbRows> colour_;
    TScaleStream::TRoom room_;
    std::vector<uint8_t> stored_;
};

} // namespace

uint64_t ClaimEstimate(TBytes head, uint64_t fileBytes, int32_t edge) {
    constexpr uint64_t kGuessedPixelsPerByte = 6;
    const TDecoderEntry* decoder = FindDecoder(head);
    if (!decoder) return 0;
    TPeekedSize size;
    if (!decoder->Peek || !decoder->Peek(head, size)) {
        // A file of 1000000 bytes is guessed at 6000000 pixels, hence 78000000 bytes. The cap at
        // the pixel budget keeps large files from being estimated above what a decode may hold.
        const uint64_t pixels = std::min<uint64_t>(fileBytes * kGuessedPixelsPerByte, uint64_t(kMaxImagePixels));
        return pixels * kWholePictureBytesPerPixel;
    }
    if (!ValidImageSize(size.Width, size.Height)) return 0;
    // As TCollectRows and TScaleRows claim, through TDecodedImage::ClaimFor.
    if (edge > 0 && decoder->Stream && !size.Whole) return ScaledHeldBytes(size.Width, size.Height, edge, 0) + size.LibraryBytes;
    // Also used for a streaming format when edge is 0 or the header says the picture is decoded
    // whole.
    return uint64_t(size.Width) * uint64_t(size.Height) * kWholePictureBytesPerPixel + size.LibraryBytes;
}

void DecodeImage(TBytes data, TImage& out, int32_t edge, TScaledRows* follow) {
    const TDecoderEntry* decoder = FindDecoder(data);
    if (!decoder) ThrowNotAnImage(data.empty() ? "empty file" : "unknown image format");
    try {
        // The whole-picture road below never uses follow, so a caller cannot count on being
        // offered rows.
        if (edge > 0 && decoder->Stream) {
            TScaleRows sink(decoder->Name, edge, follow);
            decoder->Stream(data, sink);
            sink.Finish(out);
            return;
        }
        TDecodedImage decoded;
        decoder->Decode(data, decoded);
        Finish(decoder->Name, decoded, out);
        // Scaling comes after the turning, so the edge applies to the upright picture.
        if (edge > 0) ScaleToEdge(out, edge);
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory(std::string(decoder->Name) + ": out of memory");
    } catch (const std::length_error&) {
        // A vector asked for more than its maximum size throws this instead of bad_alloc; both are
        // reported as memory running out. Errors raised by the decoders pass through unchanged.
        ThrowOutOfMemory(std::string(decoder->Name) + ": out of memory");
    }
}

} // namespace pm
