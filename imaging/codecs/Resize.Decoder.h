#pragma once
// The codec layer: one decoder per format behind one interface. A decoder
// fills a TDecodedImage with 8-bit samples as the file stores them (grey, BGR
// or CMYK, plus a straight alpha plane), the embedded ICC profile and the EXIF
// block; DecodeImage then converts to sRGB BGR, turns the picture upright and
// reads the camera fields. The format is found from the content, never from a
// name. A new format is one more Resize.Decode<Format>.cpp, its two functions
// declared below and one row in the table of Resize.Decoder.cpp; a format
// whose library is costly to load gets a module of its own
// (Resize.CodecModule.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/Resize.Image.h"
#include "base/Translate.h"
#include "imaging/Resize.Memory.h"
#include "imaging/Resize.MemoryClaim.h"
#include "imaging/Resize.Metadata.h"

namespace pm {

class TScaledRows;

// A file of a known format whose data does not hold the picture it
// declares: damaged, or cut off (an interrupted download or copy).
inline constexpr const char* kDecodeFailedMessage =
    TrNoop("Das Bild kann nicht gelesen werden: Die Datei ist beschädigt oder unvollständig.");
// Content that no decoder knows, whatever its name says.
inline constexpr const char* kNotAnImageMessage =
    TrNoop("Die Datei ist kein Bild in einem bekannten Format.");

// Raises the decode message with a technical detail.
[[noreturn]] void ThrowDecodeError(const std::string& detail);
[[noreturn]] void ThrowNotAnImage(const std::string& detail);
// An allocation failed although the claim fitted: memory ran short meanwhile.
[[noreturn]] void ThrowOutOfMemory(const std::string& detail);
// A picture of width x height pixels that is more than the pixel budget
// allows, or than the machine's memory can hold (memory set).
[[noreturn]] void ThrowTooLarge(int64_t width, int64_t height, bool memory, const std::string& detail);

enum class TSampleLayout { Gray, Bgr, Cmyk }; // Cmyk: 0 = no ink

struct TDecodedImage {
    int32_t Width = 0;
    int32_t Height = 0;
    TSampleLayout Layout = TSampleLayout::Bgr;
    std::vector<uint8_t> Samples; // Width * Height * channels, rows packed
    std::vector<uint8_t> Alpha;   // empty, or Width * Height straight alpha
    std::vector<uint8_t> Icc;     // embedded ICC profile, empty if none
    std::vector<uint8_t> Exif;    // EXIF block (TIFF header, "Exif\0\0" prefix optional)
    // 1..8 when the container itself states the orientation (TIFF tag);
    // 0 = take it from the EXIF block.
    int32_t Orientation = 0;
    // The decoder has turned the picture upright already; no orientation is applied.
    bool Upright = false;
    // Camera fields the container gives directly instead of an EXIF block.
    std::optional<TCameraInfo> Camera;

    // What this decode has claimed of the process's decoding memory.
    TMemoryClaim Claim;

    // Sizes the buffers for width x height after checking the pixel budget
    // and claiming the memory the whole decode will need (these buffers, the
    // converted image and one turned copy of it); a size outside the budget,
    // or more than the machine has, raises the decode message before anything
    // is allocated.
    void Allocate(int32_t width, int32_t height, TSampleLayout layout, bool withAlpha);
    // For decoders whose library holds its own copies of the picture while
    // decoding: claims, before the library allocates, what the sink will hold
    // (TRowSink::HeldBytes for room of at most `rows` rows at a time: for the
    // whole picture what Allocate would, so Allocate then claims nothing
    // more) plus libraryBytes (the library's buffers). Raises the decode
    // message when that is more than the machine has.
    void ClaimFor(int64_t width, int64_t height, int32_t rows, uint64_t libraryBytes, const class TRowSink& sink);
    int Channels() const noexcept;
    size_t Stride() const noexcept { return size_t(Width) * size_t(Channels()); }
    uint8_t* Row(int32_t y) noexcept { return Samples.data() + size_t(y) * Stride(); }
    uint8_t* AlphaRow(int32_t y) noexcept { return Alpha.data() + size_t(y) * size_t(Width); }
};

// Checks a declared size against the pixel budget: a side of 0 or less is
// damage (decode message), a picture above the budget is too large.
void CheckDeclaredSize(int64_t width, int64_t height);

// Checks a declared amount of decoded data against the bytes that are to
// deliver it: a format whose coding cannot expand one byte of input into more
// than unitsPerByte units (pixels, or raw bytes) cannot describe more than
// that. A tiny file that claims a huge picture raises the decode message here,
// before any buffer is sized, instead of costing the whole picture's memory.
void CheckPlausibleSize(const char* format, uint64_t units, size_t dataBytes, uint64_t unitsPerByte);

// The bound for the codecs that predict whole blocks or regions (WebP, HEIF,
// AVIF, JPEG XL): they can code a flat picture of any size in a few bytes, so
// there is no hard limit, but a kilobyte that decodes to 17000 x 17000 takes
// seconds and gigabytes. Photographs need far more than a byte per 65536
// pixels; the tightest real files known, JPEG XL conformance pictures of
// geometric shapes, need one per 17000.
inline constexpr uint64_t kPredictedPixelsPerByte = 65536;

using TBytes = std::span<const uint8_t>;

// Writable room for rows y..y+n-1: samples packed in the header's layout
// (Stride() bytes a row) and, when the picture has alpha, the alpha plane
// (Width bytes a row; nullptr without alpha).
struct TRowRoom {
    uint8_t* Samples = nullptr;
    uint8_t* Alpha = nullptr;
};

// Takes a picture from a decoder while it decodes: first the header, then the
// rows top to bottom in the stored orientation. A decoder asks for room for
// its next n rows, writes them there and says they are done; whether the room
// is the sink's final storage or scratch it lends is the sink's affair. A
// decoder that can hand out rows runs its whole-picture decode through the
// same loop (TCollectRows), so the two never differ.
class TRowSink {
public:
    virtual ~TRowSink() = default;
    // header holds every field but the planes (Samples and Alpha are empty);
    // alpha tells whether rows come with an alpha plane.
    virtual void Begin(TDecodedImage& header, bool alpha) = 0;
    // Room for rows y..y+count-1, the next rows not yet done; valid until
    // Done. A decoder that claims memory (ClaimFor) asks for no more rows at
    // once than it named there.
    virtual TRowRoom Room(int32_t y, int32_t count) = 0;
    // The count rows from y on, written into the room Room(y, count) gave,
    // are final. Throws to stop the decoder.
    virtual void Done(int32_t y, int32_t count) = 0;
    // Fields the decoder could read only after the rows (Camera); others are ignored.
    virtual void Trailer(TDecodedImage& late) = 0;
    // What the sink will hold for a picture of this stored size when asked
    // for room for at most `rows` rows at a time, for the decoder's memory
    // claim: the room it hands out and what it keeps.
    virtual uint64_t HeldBytes(int64_t width, int64_t height, int32_t rows) const = 0;
};

// Hands rows that lie elsewhere (a library's own buffer) to sink: count rows
// from y on, samples rowBytes a row and alpha width bytes a row (nullptr
// without alpha), copied into its room at most kRowsAtOnce at a time.
inline constexpr int32_t kRowsAtOnce = 16;
void HandRows(TRowSink& sink, int32_t y, int32_t count, const uint8_t* samples, size_t rowBytes,
              const uint8_t* alpha, int32_t width);

// The sink behind the whole-picture decode: the room is the picture itself.
class TCollectRows final : public TRowSink {
public:
    explicit TCollectRows(TDecodedImage& out) : out_(out) {}
    void Begin(TDecodedImage& header, bool alpha) override;
    TRowRoom Room(int32_t y, int32_t count) override;
    void Done(int32_t, int32_t) override {}
    void Trailer(TDecodedImage& late) override;
    // The whole picture: its samples and alpha, the converted image and one
    // turned copy.
    uint64_t HeldBytes(int64_t width, int64_t height, int32_t rows) const override;

private:
    TDecodedImage& out_;
};

// What a header declares, read without decoding, for the memory claim.
struct TPeekedSize {
    int64_t Width = 0;
    int64_t Height = 0;
    // Decoded whole even where the format streams (an interlaced PNG).
    bool Whole = false;
    // What the library holds beside the sink's rows (a progressive JPEG's
    // coefficients), as the decoder claims it.
    uint64_t LibraryBytes = 0;
};

struct TDecoderEntry {
    const char* Name;
    bool (*Matches)(TBytes data);                 // magic-byte test
    void (*Decode)(TBytes data, TDecodedImage& out); // throws pm::Error
    // Row by row into a sink; nullptr where the library gives the picture only whole.
    void (*Stream)(TBytes data, TRowSink& sink) = nullptr;
    // Reads the declared size from head, the first bytes of the file (maybe
    // not all of them); false when they do not tell. nullptr where only the
    // module's library can read the header.
    bool (*Peek)(TBytes head, TPeekedSize& size) = nullptr;
};

// The decoder for the content, or nullptr.
const TDecoderEntry* FindDecoder(TBytes data);

// What decoding a file of fileBytes that starts with head, brought down to
// edge (0: full size), will claim of the decoding memory: the figure the
// decoder's claim uses, from the header its entry peeks at. Where the header
// does not tell, the picture is guessed from the file size at 6 pixels a byte
// (generous for photos; low only for flat pictures that compress extremely
// well), claimed whole. 0 for content no decoder knows and for sizes outside
// the pixel budget: both fail before they claim.
uint64_t ClaimEstimate(TBytes head, uint64_t fileBytes, int32_t edge);

// Decodes bytes of any supported format into an upright sRGB image with its
// camera fields. Every failure, including a failed allocation, raises the
// decode message. With edge > 0 the result is the same picture brought down
// by ScaleToEdge(edge); where the decoder gives rows, they are scaled as they
// come and the full-size picture never exists.
// follow, when given, is offered the scaled rows as they come (see
// TScaleStream::Follow).
void DecodeImage(TBytes data, TImage& out, int32_t edge = 0, TScaledRows* follow = nullptr);

// Process-wide settings of the codec libraries, applied once (later calls do
// nothing): the global message handler of lcms is silenced, so that no
// library prints to the terminal; libtiff's are silenced by the TIFF module
// when it is loaded. Each decoder also sets its own per-call handlers, so
// decoding is correct without this call.
void ConfigureDecoders();

// Per-format entry points.
bool IsJpeg(TBytes data);
bool PeekJpeg(TBytes head, TPeekedSize& size);
void DecodeJpeg(TBytes data, TDecodedImage& out);
void StreamJpeg(TBytes data, TRowSink& sink);
bool IsPng(TBytes data);
bool PeekPng(TBytes head, TPeekedSize& size);
void DecodePng(TBytes data, TDecodedImage& out);
void StreamPng(TBytes data, TRowSink& sink);
bool IsTiff(TBytes data);
void DecodeTiff(TBytes data, TDecodedImage& out);
void StreamTiff(TBytes data, TRowSink& sink);
bool IsBmp(TBytes data);
bool PeekBmp(TBytes head, TPeekedSize& size);
void DecodeBmp(TBytes data, TDecodedImage& out);
bool IsGif(TBytes data);
void DecodeGif(TBytes data, TDecodedImage& out);
bool IsWebp(TBytes data);
void DecodeWebp(TBytes data, TDecodedImage& out);
void StreamWebp(TBytes data, TRowSink& sink);
bool IsPsd(TBytes data);
bool PeekPsd(TBytes head, TPeekedSize& size);
void DecodePsd(TBytes data, TDecodedImage& out);
bool IsHeif(TBytes data);
void DecodeHeif(TBytes data, TDecodedImage& out);
void StreamHeif(TBytes data, TRowSink& sink);
bool IsJxl(TBytes data);
void DecodeJxl(TBytes data, TDecodedImage& out);
void StreamJxl(TBytes data, TRowSink& sink);
bool IsRaw(TBytes data);
void DecodeRaw(TBytes data, TDecodedImage& out);
void StreamRaw(TBytes data, TRowSink& sink);

} // namespace pm
