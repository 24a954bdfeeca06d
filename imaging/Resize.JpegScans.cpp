#include "imaging/Resize.JpegScans.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pm {
namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(what); }

// The scans: the DC of all three components first, then the luminance's AC
// in three bands, then each chrominance's AC. No successive approximation:
// after trellis quantisation its refinement scans cost more than they save.
// Of the scripts measured (libjpeg's simple progression, one AC scan a
// component, luminance split after 8 or after 2 and 8, with and without
// refinement) this was the smallest.
struct TScan {
    int Component; // -1: all three (the DC scan)
    int Start, End;
};
constexpr TScan kScans[] = {{-1, 0, 0}, {0, 1, 2}, {0, 3, 8}, {0, 9, 63}, {1, 1, 63}, {2, 1, 63}};

// An optimal Huffman table as a DHT marker holds it, and the code of each
// symbol.
struct THuffman {
    uint8_t Bits[17] = {}; // symbols of each code length 1..16
    uint8_t Values[256] = {};
    int Count = 0;
    uint16_t Code[256] = {};
    uint8_t Size[256] = {}; // 0: the symbol has no code
};

// Code lengths from symbol counts by the procedure of the JPEG standard's
// annex K.2, with its tie rules (the larger symbol first) and a pseudo-symbol
// 256 that keeps any real code from being all ones; lengths over 16 are
// folded back as the annex describes. The result is the table libjpeg's
// optimiser builds from the same counts.
void BuildTable(const uint32_t* counts, THuffman& t) {
    int64_t freq[257];
    int codeSize[257] = {}, others[257];
    for (int i = 0; i < 256; ++i) freq[i] = counts[i];
    freq[256] = 1;
    std::fill(std::begin(others), std::end(others), -1);
    int live[257], liveCount = 0; // the symbols still counted, ascending
    for (int i = 0; i <= 256; ++i)
        if (freq[i]) live[liveCount++] = i;
    while (liveCount > 1) {
        int c1 = -1, c2 = -1;
        for (int n = 0; n < liveCount; ++n)
            if (c1 < 0 || freq[live[n]] <= freq[c1]) c1 = live[n];
        for (int n = 0; n < liveCount; ++n)
            if (live[n] != c1 && (c2 < 0 || freq[live[n]] <= freq[c2])) c2 = live[n];
        freq[c1] += freq[c2];
        freq[c2] = 0;
        liveCount = int(std::remove(live, live + liveCount, c2) - live);
        ++codeSize[c1];
        while (others[c1] >= 0) ++codeSize[c1 = others[c1]];
        others[c1] = c2;
        ++codeSize[c2];
        while (others[c2] >= 0) ++codeSize[c2 = others[c2]];
    }
    int bits[33] = {};
    for (int i = 0; i <= 256; ++i)
        if (codeSize[i]) {
            if (codeSize[i] > 32) Fail("Huffman code length overflow");
            ++bits[codeSize[i]];
        }
    for (int i = 32; i > 16; --i)
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    int longest = 16;
    while (bits[longest] == 0) --longest;
    --bits[longest]; // the pseudo-symbol
    t = THuffman{};
    for (int i = 1; i <= 16; ++i) t.Bits[i] = uint8_t(bits[i]);
    for (int size = 1; size <= 32; ++size)
        for (int s = 0; s < 256; ++s)
            if (codeSize[s] == size) t.Values[t.Count++] = uint8_t(s);
    uint32_t code = 0;
    for (int size = 1, p = 0; size <= 16; ++size, code <<= 1)
        for (int n = 0; n < t.Bits[size]; ++n, ++p, ++code) {
            t.Code[t.Values[p]] = uint16_t(code);
            t.Size[t.Values[p]] = uint8_t(size);
        }
}

// The entropy-coded data, with JPEG's byte stuffing (a 0 after each 0xFF).
class TBitWriter {
public:
    TBitWriter(std::vector<uint8_t>& out, size_t& used) : Out(out), Used(used) {}

    // Room for n more bytes of output, checked once per block.
    void Reserve(size_t n) {
        if (Out.size() - Used < n) Out.resize(std::max(Out.size() * 2, Used + n));
    }
    // count <= 27 bits, the upper ones zero.
    void Put(uint32_t bits, int count) {
        Acc = Acc << count | bits;
        Pending += count;
        if (Pending >= 32) {
            Pending -= 32;
            Word(uint32_t(Acc >> Pending));
        }
    }
    // The last partial byte is filled with ones.
    void Flush() {
        if (const int pad = (8 - Pending % 8) % 8) Put((1u << pad) - 1, pad);
        while (Pending >= 8) {
            Pending -= 8;
            Byte(uint8_t(Acc >> Pending));
        }
    }

private:
    void Word(uint32_t w) {
        const uint32_t inverse = ~w; // a zero byte here is a 0xFF byte there
        if (((inverse - 0x01010101u) & ~inverse & 0x80808080u) == 0) {
            uint8_t* p = Out.data() + Used;
            p[0] = uint8_t(w >> 24);
            p[1] = uint8_t(w >> 16);
            p[2] = uint8_t(w >> 8);
            p[3] = uint8_t(w);
            Used += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) Byte(uint8_t(w >> shift));
    }
    void Byte(uint8_t b) {
        Out[Used++] = b;
        if (b == 0xFF) Out[Used++] = 0;
    }

    std::vector<uint8_t>& Out;
    size_t& Used;
    uint64_t Acc = 0;
    int Pending = 0; // valid bits at the bottom of Acc, < 32 between calls
};

// What a scan's coding loop feeds: symbol counts on the first pass, codes
// and value bits on the second. Table 0 or 1: luminance or chrominance in
// the DC scan; an AC scan has one table.
struct TCounter {
    uint32_t (*Counts)[256];
    void Put(int table, int symbol, uint32_t, int) { ++Counts[table][symbol]; }
    void Reserve(size_t) {}
};

struct TEmitter {
    TBitWriter& Bits;
    const THuffman* Tables;
    void Put(int table, int symbol, uint32_t value, int count) {
        const THuffman& t = Tables[table];
        if (t.Size[symbol] == 0) Fail("Huffman symbol without a code");
        Bits.Put(uint32_t(t.Code[symbol]) << count | value, t.Size[symbol] + count);
    }
    void Reserve(size_t n) { Bits.Reserve(n); }
};

// The size class of a value and its bits: the value itself if positive, the
// complement of its magnitude if negative.
[[gnu::always_inline]] inline int SizeClass(int v, uint32_t& bits) {
    const int magnitude = v < 0 ? -v : v;
    const int size = int(std::bit_width(unsigned(magnitude)));
    bits = uint32_t(v < 0 ? v - 1 : v) & ((1u << size) - 1);
    return size;
}

// The worst a block can add to the output: 63 symbols of 16 + 10 bits, ZRLs
// and an EOB run, every byte stuffed.
constexpr size_t kBlockBytes = 512;

template <class TSink>
void DcScan(const TCompactJpeg& jpeg, int32_t lumaW, int32_t lumaH, int32_t mcuCols, int32_t mcuRows, TSink& sink) {
    int last[3] = {0, 0, 0};
    const TCompactJpeg::TPlane& y = jpeg.Planes[0];
    auto code = [&](int component, int dc) {
        uint32_t bits;
        const int size = SizeClass(dc - last[component], bits);
        if (size > 11) Fail("DC coefficient out of range");
        last[component] = dc;
        sink.Put(component == 0 ? 0 : 1, size, bits, size);
    };
    for (int32_t mr = 0; mr < mcuRows; ++mr) {
        sink.Reserve(size_t(mcuCols) * 64 + 64);
        for (int32_t mc = 0; mc < mcuCols; ++mc) {
            // Blocks of the MCU past the picture's own are libjpeg's dummy
            // blocks: the DC of the block before them.
            int previous = 0;
            for (int32_t by = mr * 2; by < mr * 2 + 2; ++by)
                for (int32_t bx = mc * 2; bx < mc * 2 + 2; ++bx) {
                    if (by < lumaH && bx < lumaW) previous = y.Block(by, bx)[0];
                    code(0, previous);
                }
            code(1, jpeg.Planes[1].Block(mr, mc)[0]);
            code(2, jpeg.Planes[2].Block(mr, mc)[0]);
        }
    }
}

// Bit k set where zigzag coefficient k of the block is not 0.
inline uint64_t NonzeroMask(const int16_t* b) {
#if defined(__SSE2__)
    uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), zero);
        const __m128i hi = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8)), zero);
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << i;
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= uint64_t(b[k] != 0) << k;
    return mask;
#endif
}

template <class TSink>
void AcScan(const TCompactJpeg::TPlane& plane, const uint64_t* masks, int32_t cols, int32_t rows, int start, int end,
            TSink& sink) {
    const uint64_t band = (end == 63 ? ~uint64_t(0) : (uint64_t(1) << (end + 1)) - 1) & ~((uint64_t(1) << start) - 1);
    uint32_t eobRun = 0;
    auto flushRun = [&] {
        sink.Reserve(16); // runs of empty blocks reserve nothing else
        const int size = int(std::bit_width(eobRun)) - 1;
        sink.Put(0, size << 4, eobRun & ((1u << size) - 1), size);
        eobRun = 0;
    };
    for (int32_t row = 0; row < rows; ++row) {
        const uint64_t* m = masks + size_t(row) * size_t(plane.WidthInBlocks);
        for (int32_t col = 0; col < cols; ++col) {
            uint64_t left = m[col] & band;
            if (left == 0) {
                if (++eobRun == 0x7FFF) flushRun();
                continue;
            }
            sink.Reserve(kBlockBytes);
            if (eobRun > 0) flushRun();
            const int16_t* b = plane.Block(row, col);
            int previous = start - 1;
            do {
                const int k = std::countr_zero(left);
                left &= left - 1;
                int run = k - previous - 1;
                previous = k;
                for (; run > 15; run -= 16) sink.Put(0, 0xF0, 0, 0);
                uint32_t bits;
                const int size = SizeClass(b[k], bits);
                if (size > 10) Fail("AC coefficient out of range");
                sink.Put(0, run << 4 | size, bits, size);
            } while (left);
            if (previous < end && ++eobRun == 0x7FFF) flushRun();
        }
    }
    if (eobRun > 0) flushRun();
}

class TFile {
public:
    explicit TFile(std::vector<uint8_t>& out) : Out(out) {}
    size_t Used = 0;

    void Bytes(std::initializer_list<int> bytes) {
        Reserve(bytes.size());
        for (int b : bytes) Out[Used++] = uint8_t(b);
    }
    void Bytes(const uint8_t* p, size_t n) {
        Reserve(n);
        if (n) std::memcpy(Out.data() + Used, p, n);
        Used += n;
    }
    void Be16(int v) { Bytes({v >> 8 & 0xFF, v & 0xFF}); }
    void Marker(int marker, size_t payload) {
        Bytes({0xFF, marker});
        Be16(int(payload + 2));
    }
    void Table(const THuffman& t, int index) {
        Marker(0xC4, 17 + size_t(t.Count));
        Bytes({index});
        Bytes(t.Bits + 1, 16);
        Bytes(t.Values, size_t(t.Count));
    }
    void Reserve(size_t n) {
        if (Out.size() - Used < n) Out.resize(std::max(Out.size() * 2, Used + n));
    }

private:
    std::vector<uint8_t>& Out;
};

} // namespace

void WriteProgressiveJpeg(const TCompactJpeg& jpeg, int32_t width, int32_t height, const uint8_t* app1,
                          size_t app1Size, std::vector<uint8_t>& out) {
    if (width < 1 || height < 1 || width > 65500 || height > 65500) Fail("picture size out of JPEG's range");
    if (app1Size > 65533) Fail("APP1 marker too long");
    const int32_t lumaW = (width + 7) / 8, lumaH = (height + 7) / 8;
    const int32_t mcuCols = (width + 15) / 16, mcuRows = (height + 15) / 16;
    for (int c = 0; c < 3; ++c) {
        const TCompactJpeg::TPlane& p = jpeg.Planes[size_t(c)];
        const int32_t w = c == 0 ? mcuCols * 2 : mcuCols, h = c == 0 ? mcuRows * 2 : mcuRows;
        if (p.WidthInBlocks != w || p.HeightInBlocks != h || p.Blocks.size() != size_t(w) * size_t(h) * 64)
            Fail("coefficient planes do not fit the picture");
    }

    out.resize(std::max<size_t>(out.capacity(), 65536));
    TFile file(out);
    file.Bytes({0xFF, 0xD8});
    // JFIF 1.01, 300 dots per inch.
    file.Marker(0xE0, 14);
    file.Bytes({'J', 'F', 'I', 'F', 0, 1, 1, 1, 0x01, 0x2C, 0x01, 0x2C, 0, 0});
    if (app1Size > 0) {
        file.Marker(0xE1, app1Size);
        file.Bytes(app1, app1Size);
    }
    for (int t = 0; t < 2; ++t) {
        const auto& q = jpeg.Quant[size_t(t)];
        const bool wide = std::any_of(q.begin(), q.end(), [](uint16_t v) { return v > 255; });
        file.Marker(0xDB, wide ? 129 : 65);
        file.Bytes({(wide ? 0x10 : 0) | t});
        for (int k = 0; k < 64; ++k) {
            const int v = q[kJpegZigzag[k]];
            if (wide) file.Be16(v);
            else file.Bytes({v});
        }
    }
    file.Marker(0xC2, 15);
    file.Bytes({8});
    file.Be16(height);
    file.Be16(width);
    file.Bytes({3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});

    std::vector<uint64_t> masks[3];
    for (int c = 0; c < 3; ++c) {
        const TCompactJpeg::TPlane& p = jpeg.Planes[size_t(c)];
        masks[c].resize(size_t(p.WidthInBlocks) * size_t(p.HeightInBlocks));
        for (size_t i = 0; i < masks[c].size(); ++i) masks[c][i] = NonzeroMask(p.Blocks.data() + i * 64);
    }

    for (const TScan& scan : kScans) {
        uint32_t counts[2][256] = {};
        TCounter counter{counts};
        THuffman tables[2];
        const int c = scan.Component;
        const int32_t cols = c == 0 ? lumaW : mcuCols, rows = c == 0 ? lumaH : mcuRows;
        if (c < 0) DcScan(jpeg, lumaW, lumaH, mcuCols, mcuRows, counter);
        else AcScan(jpeg.Planes[size_t(c)], masks[c].data(), cols, rows, scan.Start, scan.End, counter);
        if (c < 0) {
            BuildTable(counts[0], tables[0]);
            BuildTable(counts[1], tables[1]);
            file.Table(tables[0], 0x00);
            file.Table(tables[1], 0x01);
            file.Marker(0xDA, 10);
            file.Bytes({3, 1, 0x00, 2, 0x10, 3, 0x10, 0, 0, 0});
        } else {
            BuildTable(counts[0], tables[0]);
            file.Table(tables[0], 0x10 | (c == 0 ? 0 : 1));
            file.Marker(0xDA, 6);
            file.Bytes({1, c + 1, c == 0 ? 0 : 1, scan.Start, scan.End, 0});
        }
        TBitWriter bits(out, file.Used);
        TEmitter emitter{bits, tables};
        if (c < 0) DcScan(jpeg, lumaW, lumaH, mcuCols, mcuRows, emitter);
        else AcScan(jpeg.Planes[size_t(c)], masks[c].data(), cols, rows, scan.Start, scan.End, emitter);
        bits.Reserve(16);
        bits.Flush();
    }
    file.Bytes({0xFF, 0xD9});
    out.resize(file.Used);
}

} // namespace pm
