#include "batch/Resize.Batch.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

// The header a decoder peeks at comes within the file's first bytes; a JPEG
// whose camera blocks before the frame are larger than this is guessed from
// its size instead.
constexpr size_t kHeadBytes = size_t(256) << 10;

// The first bytes of a file or of clipboard data.
std::vector<uint8_t> ReadHead(const TSourceImage& source) {
    if (source.Path.empty()) {
        const auto& data = source.ClipboardData;
        return {data.begin(), data.begin() + std::ptrdiff_t(std::min(data.size(), kHeadBytes))};
    }
    std::vector<uint8_t> head(kHeadBytes);
    std::ifstream file(source.Path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(std::max<std::streamsize>(file.gcount(), 0)));
    return head;
}

uint64_t SourceBytes(const TSourceImage& source) {
    if (source.Path.empty()) return source.ClipboardData.size();
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(source.Path, ec);
    return ec ? 0 : uint64_t(size);
}

} // namespace

uint64_t EstimateWorkingBytes(const TSourceImage& source, int32_t edge) noexcept {
    try {
        if (!source.Path.empty()) {
            // Anything but a regular file (a pipe, a device) is not opened
            // here: opening a pipe would wait for a writer, and the source
            // reader refuses it at once, as it does a missing file.
            std::error_code ec;
            if (std::filesystem::status(source.Path, ec).type() != std::filesystem::file_type::regular) return 0;
        }
        const uint64_t bytes = SourceBytes(source);
        const std::vector<uint8_t> head = ReadHead(source);
        // The file is held whole while it is decoded.
        return ClaimEstimate(head, bytes, edge) + bytes;
    } catch (...) {
        return 0;
    }
}

} // namespace pm
