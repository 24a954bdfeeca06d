// Our own BMP decoder: Windows 3.x to V5 and OS/2 headers, 1/2/4/8-bit
// palettes, RLE4/RLE8, 16/24/32 bit with default or explicit bit fields,
// top-down rows, alpha from an alpha mask, an embedded V5 profile, and JPEG or
// PNG payloads. Every read goes through bounds-checked helpers; any
// inconsistency that would need a guess about missing data fails the image.
#include <bit>
#include <cstring>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

class TReader {
public:
    explicit TReader(TBytes data) : d_(data) {}
    bool Has(size_t pos, size_t n) const { return pos <= d_.size() && n <= d_.size() - pos; }
    uint8_t U8(size_t pos) const { Need(pos, 1); return d_[pos]; }
    uint16_t U16(size_t pos) const { Need(pos, 2); return uint16_t(d_[pos] | d_[pos + 1] << 8); }
    uint32_t U32(size_t pos) const {
        Need(pos, 4);
        return uint32_t(d_[pos]) | uint32_t(d_[pos + 1]) << 8 | uint32_t(d_[pos + 2]) << 16 |
               uint32_t(d_[pos + 3]) << 24;
    }
    int32_t I32(size_t pos) const { return int32_t(U32(pos)); }
    size_t Size() const { return d_.size(); }
    TBytes Span(size_t pos, size_t n) const { Need(pos, n); return d_.subspan(pos, n); }

private:
    void Need(size_t pos, size_t n) const {
        if (!Has(pos, n)) ThrowDecodeError("BMP: data ends early");
    }
    TBytes d_;
};

struct TChannel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit TChannel(uint32_t m = 0) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m);
        }
    }
    uint8_t Get(uint32_t v, uint8_t absent) const {
        if (!mask) return absent;
        const uint32_t raw = (v & mask) >> shift;
        if (bits >= 8) return uint8_t(raw >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return uint8_t((raw * 255 + max / 2) / max);
    }
};

struct TBmpHeader {
    size_t headerSize = 0;
    int64_t width = 0, height = 0;
    bool topDown = false;
    bool os2 = false; // OS/2 headers: 3-byte palette (core) and other compression codes
    uint16_t bpp = 0;
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    uint32_t masks[4] = {};
    bool alphaMask = false;
};

void PutColour(uint8_t* dst, const uint8_t (*palette)[3], size_t paletteSize, uint32_t index) {
    if (index < paletteSize) std::memcpy(dst, palette[index], 3);
    else std::memset(dst, 0, 3); // index past the palette: black
}

// Without out, only counts the pixels the runs code (within the picture),
// so that the size can be checked before anything is allocated.
uint64_t DecodeRle(const TReader& r, size_t pos, const TBmpHeader& h, const uint8_t (*palette)[3],
                   size_t paletteSize, TDecodedImage* out) {
    const bool four = h.compression == kRle4;
    int64_t x = 0, y = 0; // y counts file rows, bottom row first
    uint64_t coded = 0;
    auto put = [&](uint32_t index) {
        if (x < h.width && y < h.height) {
            if (out) PutColour(out->Row(int32_t(h.height - 1 - y)) + size_t(x) * 3, palette, paletteSize, index);
            ++coded;
        }
        ++x;
    };
    while (y < h.height) {
        const uint8_t count = r.U8(pos), value = r.U8(pos + 1);
        pos += 2;
        if (count) {
            for (unsigned i = 0; i < count; ++i)
                put(four ? (i % 2 ? value & 15u : value >> 4) : value);
            continue;
        }
        if (value == 0) { x = 0; ++y; }                    // end of line
        else if (value == 1) return coded;                  // end of bitmap
        else if (value == 2) {                              // delta
            x += r.U8(pos);
            y += r.U8(pos + 1);
            pos += 2;
        } else {                                            // absolute run
            const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            for (unsigned i = 0; i < value; ++i) {
                const uint8_t b = r.U8(pos + (four ? i / 2 : i));
                put(four ? (i % 2 ? b & 15u : b >> 4) : b);
            }
            pos += (bytes + 1) & ~size_t(1);
        }
    }
    return coded;
}

// RLE lets a picture end early (end of line, end of bitmap) or skip pixels
// (delta), leaving them at the background colour. Real files code nearly
// every pixel; a file that codes less than this share of the picture it
// declares is refused before the picture's memory is taken (a few bytes
// could otherwise declare 20000 x 20000).
constexpr uint64_t kRleDeclaredPerCoded = 64;

TBmpHeader ReadHeader(const TReader& r) {
    TBmpHeader h;
    h.headerSize = r.U32(14);
    const size_t hs = h.headerSize;
    if (hs == 12) {
        h.os2 = true;
        h.width = r.U16(18);
        h.height = r.U16(20);
        if (r.U16(22) != 1) ThrowDecodeError("BMP: planes");
        h.bpp = r.U16(24);
        return h;
    }
    if (hs < 16 || hs > 124 || !r.Has(14, hs)) ThrowDecodeError("BMP: header size");
    h.os2 = hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124;
    h.width = r.I32(18);
    h.height = r.I32(22);
    if (r.U16(26) != 1) ThrowDecodeError("BMP: planes");
    h.bpp = r.U16(28);
    if (hs >= 20) h.compression = r.U32(30);
    if (hs >= 36) h.colorsUsed = r.U32(46);
    if (h.os2) {
        // OS/2 2.x codes 3 (Huffman 1D) and 4 (RLE24) are not the Windows ones.
        if (h.compression != kRgb && h.compression != kRle8 && h.compression != kRle4)
            ThrowDecodeError("BMP: OS/2 compression");
        return h;
    }
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        // Masks follow a 40-byte header, or are part of the larger ones.
        const size_t at = 54;
        const int count = (h.compression == kAlphaBitFields || hs >= 56) ? 4 : 3;
        for (int i = 0; i < count; ++i) h.masks[i] = r.U32(at + 4 * size_t(i));
        h.alphaMask = count == 4 && h.masks[3] != 0;
    }
    return h;
}

// A JPEG or PNG stored whole as the bitmap's data.
void DecodePayload(TBytes data, const TBmpHeader& h, size_t headerEnd, uint32_t offBits, TDecodedImage& out) {
    if (offBits < headerEnd || offBits >= data.size()) ThrowDecodeError("BMP: payload offset");
    TBytes payload = data.subspan(offBits);
    if (h.compression == kJpeg ? !IsJpeg(payload) : !IsPng(payload)) ThrowDecodeError("BMP: payload");
    h.compression == kJpeg ? DecodeJpeg(payload, out) : DecodePng(payload, out);
}

// Compression, bit count and size that this decoder reads.
void CheckFormat(const TBmpHeader& h) {
    if (h.topDown && (h.compression == kRle4 || h.compression == kRle8))
        ThrowDecodeError("BMP: top-down RLE");
    if ((h.compression == kRle8 && h.bpp != 8) || (h.compression == kRle4 && h.bpp != 4) ||
        ((h.compression == kBitFields || h.compression == kAlphaBitFields) && h.bpp != 16 && h.bpp != 32) ||
        h.compression > kAlphaBitFields)
        ThrowDecodeError("BMP: compression " + std::to_string(h.compression));
    if (h.bpp != 1 && h.bpp != 2 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        ThrowDecodeError("BMP: bit count " + std::to_string(h.bpp));
    CheckDeclaredSize(h.width, h.height);
}

struct TPalette {
    uint8_t colours[256][3] = {};
    size_t size = 0;
};

// The palette after the header (and a 40-byte header's masks); returns where
// the pixel data starts.
size_t ReadPalette(const TReader& r, TBytes data, const TBmpHeader& h, size_t headerEnd, uint32_t offBits,
                   TPalette& palette) {
    size_t palettePos = headerEnd;
    if (h.headerSize == 40 && h.compression == kBitFields) palettePos += 12;
    if (h.headerSize == 40 && h.compression == kAlphaBitFields) palettePos += 16;
    if (h.bpp <= 8) {
        const size_t maxColours = size_t(1) << h.bpp;
        palette.size = h.colorsUsed == 0 || h.colorsUsed > maxColours ? maxColours : h.colorsUsed;
        const size_t entry = h.headerSize == 12 ? 3 : 4;
        // A palette cut short by the pixel data offset keeps the entries before it.
        if (offBits > palettePos && (offBits - palettePos) / entry < palette.size)
            palette.size = (offBits - palettePos) / entry;
        if (!r.Has(palettePos, palette.size * entry)) ThrowDecodeError("BMP: palette");
        for (size_t i = 0; i < palette.size; ++i)
            std::memcpy(palette.colours[i], data.data() + palettePos + i * entry, 3);
    }
    return offBits ? offBits : palettePos + palette.size * (h.headerSize == 12 ? 3 : 4);
}

// A V5 header's embedded profile.
void ReadProfile(const TReader& r, const TBmpHeader& h, TDecodedImage& out) {
    if (h.headerSize < 124 || r.U32(14 + 56) != 0x4D424544u /* 'MBED' */) return;
    const size_t at = 14 + size_t(r.U32(14 + 112)), size = r.U32(14 + 116);
    if (size && r.Has(at, size)) {
        TBytes icc = r.Span(at, size);
        out.Icc.assign(icc.begin(), icc.end());
    }
}

struct TMasks {
    TChannel red, green, blue, alpha;
};

TMasks MasksOf(const TBmpHeader& h) {
    TMasks m;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        m.red = TChannel(h.masks[0]);
        m.green = TChannel(h.masks[1]);
        m.blue = TChannel(h.masks[2]);
        m.alpha = TChannel(h.masks[3]);
    } else if (h.bpp == 16) {
        m.red = TChannel(0x7C00), m.green = TChannel(0x03E0), m.blue = TChannel(0x001F);
    } else if (h.bpp == 32) {
        m.red = TChannel(0x00FF0000), m.green = TChannel(0x0000FF00), m.blue = TChannel(0x000000FF);
    }
    return m;
}

// One stored row of an uncompressed bitmap into dst (BGR) and a (alpha, or
// nullptr); true when any alpha byte is not 0.
bool ReadRow(const uint8_t* src, const TBmpHeader& h, const TPalette& palette, const TMasks& m, uint8_t* dst,
             uint8_t* a) {
    bool anyAlpha = false;
    for (int64_t x = 0; x < h.width; ++x, dst += 3) {
        switch (h.bpp) {
        case 1: case 2: case 4: case 8: {
            const size_t bit = size_t(x) * h.bpp;
            const unsigned index = (src[bit / 8] >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1);
            PutColour(dst, palette.colours, palette.size, index);
            break;
        }
        case 24:
            std::memcpy(dst, src + size_t(x) * 3, 3);
            break;
        default: {
            const uint8_t* p = src + size_t(x) * (h.bpp / 8);
            const uint32_t v = h.bpp == 16 ? uint32_t(p[0] | p[1] << 8)
                                           : uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                                 uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            dst[0] = m.blue.Get(v, 0);
            dst[1] = m.green.Get(v, 0);
            dst[2] = m.red.Get(v, 0);
            if (a) {
                a[x] = m.alpha.Get(v, 255);
                anyAlpha = anyAlpha || a[x] != 0;
            }
        }
        }
    }
    return anyAlpha;
}

} // namespace

bool IsBmp(TBytes d) {
    if (d.size() < 18 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t hs = uint32_t(d[14]) | uint32_t(d[15]) << 8 | uint32_t(d[16]) << 16 | uint32_t(d[17]) << 24;
    return hs == 12 || (hs >= 16 && hs <= 124);
}

bool PeekBmp(TBytes head, TPeekedSize& size) {
    if (head.size() < 26) return false;
    const TReader r(head);
    const bool os2 = r.U32(14) == 12;
    size.Width = os2 ? r.U16(18) : r.I32(18);
    const int64_t height = os2 ? r.U16(20) : r.I32(22);
    size.Height = height < 0 ? -height : height; // negative: top-down rows
    return true;
}

void DecodeBmp(TBytes data, TDecodedImage& out) {
    const TReader r(data);
    const TBmpHeader h = ReadHeader(r);
    const size_t headerEnd = 14 + h.headerSize;
    const uint32_t offBits = r.U32(10);

    if (h.compression == kJpeg || h.compression == kPng) {
        DecodePayload(data, h, headerEnd, offBits, out);
        return;
    }
    CheckFormat(h);
    TPalette palette;
    const size_t pixelPos = ReadPalette(r, data, h, headerEnd, offBits, palette);

    // The data must hold the declared picture before its memory is taken.
    const bool rle = h.compression == kRle4 || h.compression == kRle8;
    const size_t stride = ((size_t(h.width) * h.bpp + 31) / 32) * 4;
    if (rle) {
        const uint64_t coded = DecodeRle(r, pixelPos, h, palette.colours, palette.size, nullptr);
        if (coded * kRleDeclaredPerCoded < uint64_t(h.width) * uint64_t(h.height))
            ThrowDecodeError("BMP: RLE codes " + std::to_string(coded) + " of " + std::to_string(h.width) + "x" +
                             std::to_string(h.height) + " pixels");
    } else if (!r.Has(pixelPos, stride * size_t(h.height))) {
        ThrowDecodeError("BMP: pixel data ends early");
    }

    // Alpha for 32-bit V3+ files with an alpha mask.
    out.Allocate(int32_t(h.width), int32_t(h.height), TSampleLayout::Bgr, h.alphaMask);
    ReadProfile(r, h, out);
    if (rle) {
        DecodeRle(r, pixelPos, h, palette.colours, palette.size, &out);
        return;
    }

    const TMasks masks = MasksOf(h);
    bool anyAlpha = false;
    for (int64_t y = 0; y < h.height; ++y) {
        const uint8_t* src = data.data() + pixelPos + size_t(y) * stride;
        const int32_t row = int32_t(h.topDown ? y : h.height - 1 - y);
        const bool rowAlpha = ReadRow(src, h, palette, masks, out.Row(row), h.alphaMask ? out.AlphaRow(row) : nullptr);
        anyAlpha = anyAlpha || rowAlpha;
    }
    // Many writers declare an alpha mask but leave every alpha byte 0; taking
    // that literally would give a fully transparent copy, so it means opaque.
    if (h.alphaMask && !anyAlpha) std::fill(out.Alpha.begin(), out.Alpha.end(), uint8_t(255));
}

} // namespace pm
