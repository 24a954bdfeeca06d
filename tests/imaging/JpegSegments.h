#pragma once
// Splits a JPEG file into its marker segments up to the start of scan, so
// tests can check which markers an encoder wrote and in what order.
#include <cstdint>
#include <vector>

namespace pmtest {

struct TJpegSegment {
    uint8_t Marker = 0;           // the byte after 0xFF
    std::vector<uint8_t> Payload; // without the length field
};

// SOI comes back as a segment without payload; parsing stops after SOS.
// Returns an empty list when the data is not a well-formed JPEG head.
inline std::vector<TJpegSegment> JpegSegments(const std::vector<uint8_t>& file) {
    std::vector<TJpegSegment> out;
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return {};
    out.push_back({0xD8, {}});
    size_t pos = 2;
    while (pos + 4 <= file.size()) {
        if (file[pos] != 0xFF) return {};
        const uint8_t marker = file[pos + 1];
        const size_t length = size_t(file[pos + 2]) << 8 | file[pos + 3];
        if (length < 2 || pos + 2 + length > file.size()) return {};
        out.push_back({marker, std::vector<uint8_t>(file.begin() + long(pos + 4), file.begin() + long(pos + 2 + length))});
        pos += 2 + length;
        if (marker == 0xDA) return out;
    }
    return {};
}

} // namespace pmtest
