#include "batch/Resize.Batch.h"

#include "imaging/Resize.Image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

namespace pm {
namespace {

// Decoded samples, the upright BGR copy with its alpha plane, the scaled copy
// and the encoder's rows, rounded up: about what a 12-megapixel JPEG holds
// at its peak, per pixel.
constexpr uint64_t kWorkingBytesPerPixel = 12;
// A format whose header is not read is assumed to hold this many pixels per
// byte of file: generous for photos (JPEG, HEIC, camera RAW), low only for
// flat pictures that compress extremely well.
constexpr uint64_t kGuessedPixelsPerByte = 6;
// Anything but a regular file (a pipe, a device) is not opened here: opening
// a pipe would wait for a writer, and the source reader refuses it anyway.
constexpr uint64_t kUnreadPixels = 24'000'000;

// Reads bytes of a file or of clipboard data at an offset; short at the end.
class TSourceReader {
public:
    explicit TSourceReader(const TSourceImage& source) : source_(source) {
        if (!source.Path.empty()) file_.open(source.Path, std::ios::binary);
    }
    bool Read(uint64_t offset, uint8_t* out, size_t size) {
        if (source_.Path.empty()) {
            const auto& data = source_.ClipboardData;
            if (offset > data.size() || data.size() - offset < size) return false;
            std::memcpy(out, data.data() + offset, size);
            return true;
        }
        if (!file_) return false;
        file_.seekg(std::streamoff(offset));
        file_.read(reinterpret_cast<char*>(out), std::streamsize(size));
        return file_.gcount() == std::streamsize(size);
    }

private:
    const TSourceImage& source_;
    std::ifstream file_;
};

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// Width x height from the first frame header; markers are walked by their
// lengths, so a large camera block before it costs a seek, not a read.
std::optional<uint64_t> JpegPixels(TSourceReader& in) {
    uint8_t b[9];
    if (!in.Read(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    uint64_t at = 2;
    for (int markers = 0; markers < 512; ++markers) {
        if (!in.Read(at, b, 4) || b[0] != 0xFF) return std::nullopt;
        const uint8_t marker = b[1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        const uint32_t length = Be16(b + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!in.Read(at + 4, b, 5)) return std::nullopt;
            return uint64_t(Be16(b + 1)) * Be16(b + 3);
        }
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<uint64_t> PngPixels(TSourceReader& in) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t b[24];
    if (!in.Read(0, b, sizeof b) || std::memcmp(b, kSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return uint64_t(Be32(b + 16)) * Be32(b + 20);
}

uint64_t SourceBytes(const TSourceImage& source) {
    if (source.Path.empty()) return source.ClipboardData.size();
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(source.Path, ec);
    return ec ? 0 : uint64_t(size);
}

} // namespace

uint64_t EstimateWorkingBytes(const TSourceImage& source) noexcept {
    try {
        if (!source.Path.empty()) {
            std::error_code ec;
            const auto type = std::filesystem::status(source.Path, ec).type();
            if (type == std::filesystem::file_type::not_found) return 0;
            if (type != std::filesystem::file_type::regular) return kUnreadPixels * kWorkingBytesPerPixel;
        }
        const uint64_t bytes = SourceBytes(source);
        TSourceReader in(source);
        std::optional<uint64_t> pixels = JpegPixels(in);
        if (!pixels) pixels = PngPixels(in);
        // Declared sizes beyond the pixel budget fail before they allocate.
        const uint64_t counted = std::min<uint64_t>(pixels ? *pixels : bytes * kGuessedPixelsPerByte,
                                                    uint64_t(kMaxImagePixels));
        return counted * kWorkingBytesPerPixel + bytes;
    } catch (...) {
        return 0;
    }
}

} // namespace pm
