// Our own PSD decoder. It reads only the merged composite that Photoshop
// stores after the layers, never the layers themselves: bitmap, grey,
// duotone (as grey), indexed, RGB and CMYK at 1/8/16/32 bits, raw or PackBits
// rows. Lab, multichannel and the large-document variant (PSB) are refused.
// Every read is bounds-checked; compressed sizes are checked for plausibility
// before the pixel buffers are allocated, so a tiny file cannot claim a huge
// picture.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

enum : uint16_t { kBitmap = 0, kGray = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kDuotone = 8 };
enum : uint16_t { kResIcc = 1039, kResExif = 1058, kResTransparentIndex = 1047 };

constexpr int32_t kMaxPsdSide = 30000; // the format's own limit

[[noreturn]] void Fail(const std::string& what) { ThrowDecodeError("PSD: " + what); }

class TReader {
public:
    explicit TReader(TBytes data) : d_(data) {}
    bool Has(size_t pos, size_t n) const { return pos <= d_.size() && n <= d_.size() - pos; }
    uint8_t U8(size_t pos) const { Need(pos, 1); return d_[pos]; }
    uint16_t U16(size_t pos) const { Need(pos, 2); return uint16_t(d_[pos] << 8 | d_[pos + 1]); }
    uint32_t U32(size_t pos) const {
        Need(pos, 4);
        return uint32_t(d_[pos]) << 24 | uint32_t(d_[pos + 1]) << 16 | uint32_t(d_[pos + 2]) << 8 |
               uint32_t(d_[pos + 3]);
    }
    bool Equals(size_t pos, const char* text, size_t n) const {
        return Has(pos, n) && std::memcmp(d_.data() + pos, text, n) == 0;
    }
    TBytes Span(size_t pos, size_t n) const { Need(pos, n); return d_.subspan(pos, n); }
    size_t Size() const { return d_.size(); }
    // Start of the section after a 4-byte length at pos, with that length checked.
    size_t Section(size_t pos, size_t& length) const {
        length = U32(pos);
        Need(pos + 4, length);
        return pos + 4;
    }

private:
    void Need(size_t pos, size_t n) const {
        if (!Has(pos, n)) Fail("data ends early");
    }
    TBytes d_;
};

struct TResources {
    std::vector<uint8_t> icc, exif;
    int transparentIndex = -1;
};

// Image resource blocks. A block that runs past its section ends the walk:
// resources are optional, the pixels do not depend on them.
TResources ReadResources(const TReader& r, size_t pos, size_t length) {
    TResources res;
    const size_t end = pos + length;
    while (pos + 12 <= end) {
        if (!r.Equals(pos, "8BIM", 4) && !r.Equals(pos, "MeSa", 4)) break;
        const uint16_t id = r.U16(pos + 4);
        const size_t nameLength = r.U8(pos + 6);
        size_t p = pos + 6 + ((nameLength + 2) & ~size_t(1)); // Pascal name padded to even
        if (p + 4 > end) break;
        const size_t size = r.U32(p);
        p += 4;
        if (size > end - p) break;
        TBytes data = r.Span(p, size);
        if (id == kResIcc) res.icc.assign(data.begin(), data.end());
        else if (id == kResExif) res.exif.assign(data.begin(), data.end());
        else if (id == kResTransparentIndex && size >= 2) res.transparentIndex = r.U16(p);
        pos = p + ((size + 1) & ~size_t(1));
    }
    return res;
}

// Photoshop marks a composite whose first extra channel is its transparency by
// a negative layer count. Extra channels without that mark are spot colours or
// saved selections and are not transparency. 16- and 32-bit documents keep
// their layer info in an "Lr16"/"Lr32" block after the global mask instead.
bool MergedAlpha(const TReader& r, size_t pos, size_t length) {
    if (length < 4) return false;
    const size_t end = pos + length;
    size_t infoLength = r.U32(pos);
    if (infoLength >= 2 && infoLength <= length - 4) return int16_t(r.U16(pos + 4)) < 0;
    if (infoLength != 0) return false;
    size_t p = pos + 4;
    if (p + 4 > end) return false;
    const size_t maskLength = r.U32(p);
    if (maskLength > end - p - 4) return false;
    p += 4 + maskLength;
    auto isBlock = [&](size_t q) {
        return q + 12 <= end && (r.Equals(q, "8BIM", 4) || r.Equals(q, "8B64", 4));
    };
    while (true) {
        if (!isBlock(p)) {
            // Writers differ in padding these blocks to 2 or 4 bytes.
            const size_t aligned = pos + ((p - pos + 3) & ~size_t(3));
            if (aligned == p || !isBlock(aligned)) return false;
            p = aligned;
        }
        const size_t blockLength = r.U32(p + 8);
        if (blockLength > end - p - 12) return false;
        if ((r.Equals(p + 4, "Lr16", 4) || r.Equals(p + 4, "Lr32", 4)) && blockLength >= 2)
            return int16_t(r.U16(p + 12)) < 0;
        p += 12 + blockLength;
    }
}

// One PackBits row into exactly dst.size() bytes; anything else is damage.
void UnpackBits(TBytes src, std::span<uint8_t> dst) {
    size_t in = 0, out = 0;
    while (out < dst.size()) {
        if (in >= src.size()) Fail("compressed row ends early");
        const int8_t n = int8_t(src[in++]);
        if (n >= 0) {
            const size_t count = size_t(n) + 1;
            if (count > src.size() - in || count > dst.size() - out) Fail("compressed row overruns");
            std::memcpy(dst.data() + out, src.data() + in, count);
            in += count;
            out += count;
        } else if (n != -128) {
            const size_t count = size_t(1 - n);
            if (in >= src.size() || count > dst.size() - out) Fail("compressed row overruns");
            std::memset(dst.data() + out, src[in++], count);
            out += count;
        }
    }
}

uint8_t FromFloat(uint32_t bits, bool encode) {
    float v = std::bit_cast<float>(bits);
    if (!(v > 0.0f)) return 0; // also NaN
    if (v >= 1.0f) return 255;
    // 32-bit documents hold linear light; colour channels get the sRGB curve.
    if (encode) v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return uint8_t(std::lround(v * 255.0f));
}

struct TPsdHeader {
    uint16_t channels = 0;
    uint32_t width = 0, height = 0;
    uint16_t depth = 0, mode = 0;
    int colourChannels = 0;
    TSampleLayout layout = TSampleLayout::Gray;
};

// The colour channels and layout of a colour mode at a depth.
void ReadColourMode(TPsdHeader& h) {
    switch (h.mode) {
    case kBitmap:
        if (h.depth != 1) Fail("bitmap with depth " + std::to_string(h.depth));
        h.colourChannels = 1;
        break;
    case kGray:
    case kDuotone: h.colourChannels = 1; break;
    case kIndexed:
        if (h.depth != 8) Fail("indexed with depth " + std::to_string(h.depth));
        h.colourChannels = 1;
        h.layout = TSampleLayout::Bgr;
        break;
    case kRgb: h.colourChannels = 3; h.layout = TSampleLayout::Bgr; break;
    case kCmyk: h.colourChannels = 4; h.layout = TSampleLayout::Cmyk; break;
    default: Fail("colour mode " + std::to_string(h.mode) + " not supported");
    }
    if (h.mode != kBitmap && h.depth != 8 && h.depth != 16 && h.depth != 32) Fail("depth " + std::to_string(h.depth));
    if (h.channels < h.colourChannels) Fail("too few channels");
}

TPsdHeader ReadHeader(const TReader& r) {
    if (!r.Equals(0, "8BPS", 4)) Fail("no signature");
    if (r.U16(4) != 1) Fail("large document format not supported");
    TPsdHeader h;
    h.channels = r.U16(12);
    h.height = r.U32(14);
    h.width = r.U32(18);
    h.depth = r.U16(22);
    h.mode = r.U16(24);
    if (h.channels < 1 || h.channels > 56) Fail("bad channel count");
    if (h.width < 1 || h.height < 1 || h.width > kMaxPsdSide || h.height > kMaxPsdSide) Fail("bad size");
    CheckDeclaredSize(h.width, h.height);
    ReadColourMode(h);
    return h;
}

// Where each row of each channel read starts, and its stored size.
struct TRowTable {
    uint16_t compression = 0;
    size_t rowBytes = 0;
    std::vector<size_t> start, size;
};

TRowTable ReadRowTable(const TReader& r, size_t pos, const TPsdHeader& h, int readChannels) {
    TRowTable t;
    t.compression = r.U16(pos);
    pos += 2;
    t.rowBytes = h.depth == 1 ? (size_t(h.width) + 7) / 8 : size_t(h.width) * (h.depth / 8);
    t.start.resize(size_t(readChannels) * h.height);
    t.size.assign(t.start.size(), t.rowBytes);
    if (t.compression == 0) {
        if (!r.Has(pos, t.rowBytes * h.height * size_t(readChannels))) Fail("pixel data ends early");
        for (size_t i = 0; i < t.start.size(); ++i) t.start[i] = pos + i * t.rowBytes;
    } else if (t.compression == 1) {
        const size_t tableBytes = size_t(h.channels) * h.height * 2;
        if (!r.Has(pos, tableBytes)) Fail("row table ends early");
        const size_t minimum = 2 * ((t.rowBytes + 127) / 128); // best case of PackBits
        size_t p = pos + tableBytes;
        for (size_t i = 0; i < t.start.size(); ++i) {
            t.size[i] = r.U16(pos + 2 * i);
            if (t.size[i] < minimum) Fail("compressed row too short");
            t.start[i] = p;
            p += t.size[i];
        }
        if (p > r.Size()) Fail("pixel data ends early");
    } else {
        Fail("compression " + std::to_string(t.compression) + " not supported");
    }
    return t;
}

// Sample x of a stored row as 8 bits.
uint8_t Sample(const std::vector<uint8_t>& row, uint32_t x, uint16_t depth, bool encode) {
    switch (depth) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255; // 1 = black
    case 8: return row[x];
    case 16: return uint8_t((uint32_t(row[2 * x] << 8 | row[2 * x + 1]) * 255 + 32767) / 65535);
    default: {
        const uint8_t* s = &row[4 * x];
        const uint32_t bits = uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
        return FromFloat(bits, encode);
    }
    }
}

// Where a channel's samples come from and go to.
struct TChannelPlan {
    const TReader& r;
    const TPsdHeader& h;
    const TRowTable& rows;
    TBytes palette;
    int transparentIndex; // < 0: none
};

// Channel c (colourChannels: the alpha channel) into out, row by row.
void ReadChannel(const TChannelPlan& plan, int c, TDecodedImage& out) {
    const TPsdHeader& h = plan.h;
    const bool isAlpha = c == h.colourChannels;
    // BGR order for RGB; CMYK stays in file order.
    const int target = h.layout == TSampleLayout::Bgr && h.mode == kRgb ? 2 - c : c;
    const bool encode = !isAlpha && h.mode != kCmyk;
    const bool invert = h.mode == kCmyk && !isAlpha; // stored as 255 = no ink
    const bool indexed = h.mode == kIndexed && !isAlpha;
    const size_t step = isAlpha ? 1 : size_t(out.Channels());
    std::vector<uint8_t> row(plan.rows.rowBytes);
    for (uint32_t y = 0; y < h.height; ++y) {
        const size_t i = size_t(c) * h.height + y;
        TBytes stored = plan.r.Span(plan.rows.start[i], plan.rows.size[i]);
        if (plan.rows.compression == 1) UnpackBits(stored, row);
        else std::memcpy(row.data(), stored.data(), plan.rows.rowBytes);

        uint8_t* dst = isAlpha ? out.AlphaRow(int32_t(y)) : out.Row(int32_t(y)) + target;
        for (uint32_t x = 0; x < h.width; ++x, dst += step) {
            uint8_t v = Sample(row, x, h.depth, encode);
            if (invert) v = uint8_t(255 - v);
            if (indexed) {
                dst[0] = plan.palette[512 + v];
                dst[1] = plan.palette[256 + v];
                dst[2] = plan.palette[v];
                if (plan.transparentIndex >= 0 && v == plan.transparentIndex) out.AlphaRow(int32_t(y))[x] = 0;
            } else {
                *dst = v;
            }
        }
    }
}

// Photoshop mattes the composite with white where it is transparent; takes
// the white out so colours are straight again.
void Unmatte(TDecodedImage& out) {
    const size_t pixels = size_t(out.Width) * size_t(out.Height);
    const int channels = out.Channels();
    const int matte = out.Layout == TSampleLayout::Cmyk ? 0 : 255; // white: no ink, or full light
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned a = out.Alpha[i];
        if (a == 0 || a == 255) continue;
        uint8_t* p = out.Samples.data() + i * size_t(channels);
        for (int k = 0; k < channels; ++k) {
            const int v = (int(p[k]) - matte) * 255 / int(a) + matte;
            p[k] = uint8_t(std::clamp(v, 0, 255));
        }
    }
}

} // namespace

bool IsPsd(TBytes d) {
    return d.size() >= 6 && std::memcmp(d.data(), "8BPS", 4) == 0 && d[4] == 0 && (d[5] == 1 || d[5] == 2);
}

bool PeekPsd(TBytes head, TPeekedSize& size) {
    if (head.size() < 22) return false;
    const TReader r(head);
    size.Height = r.U32(14);
    size.Width = r.U32(18);
    return true;
}

void DecodePsd(TBytes data, TDecodedImage& out) {
    const TReader r(data);
    const TPsdHeader h = ReadHeader(r);

    size_t length = 0;
    size_t pos = r.Section(26, length);
    TBytes palette;
    if (h.mode == kIndexed) {
        if (length < 768) Fail("palette missing");
        palette = r.Span(pos, 768);
    }
    pos += length;
    pos = r.Section(pos, length);
    TResources res = ReadResources(r, pos, length);
    pos += length;
    pos = r.Section(pos, length);
    const bool mergedAlpha = h.channels > h.colourChannels && MergedAlpha(r, pos, length);
    pos += length;

    const int readChannels = h.colourChannels + (mergedAlpha ? 1 : 0);
    const TRowTable rows = ReadRowTable(r, pos, h, readChannels);
    const bool indexAlpha = h.mode == kIndexed && res.transparentIndex >= 0 && res.transparentIndex < 256;

    out.Allocate(int32_t(h.width), int32_t(h.height), h.layout, mergedAlpha || indexAlpha);
    const TChannelPlan plan{r, h, rows, palette, indexAlpha ? res.transparentIndex : -1};
    for (int c = 0; c < readChannels; ++c) ReadChannel(plan, c, out);
    if (mergedAlpha) Unmatte(out);

    // A 32-bit composite was brought to sRGB above; its (linear) profile no longer fits.
    if (h.depth != 32) out.Icc = std::move(res.icc);
    out.Exif = std::move(res.exif);
}

} // namespace pm
