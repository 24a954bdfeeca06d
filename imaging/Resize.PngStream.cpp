#include "imaging/Resize.PngStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Parallel.h"

namespace pm {
namespace {

// Also for compact copies: on filtered photos level 6 saves under 2 % more
// at 1.6 to 1.9 times the time, and deflate's strategy for filtered data
// does worse than its default (measured with bench/PngCompact.cpp).
constexpr int kLevel = 5;
constexpr size_t kWindow = size_t(1) << 15; // deflate's history, the dictionary of a piece

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One row as R G B (A) per pixel, unfiltered. Clear (compact copies): the
// colour of fully transparent pixels set to 0 (it is never seen, and photo
// noise there costs as much as anywhere).
template <bool Clear>
void PlainRow(const TImage& image, int32_t y, uint8_t* out) {
    const uint8_t* px = image.Row(y);
    const size_t w = size_t(image.Width);
    if (!image.HasAlpha()) {
        for (size_t x = 0; x < w; ++x, px += 3, out += 3) {
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
        }
        return;
    }
    const uint8_t* a = image.AlphaRow(y);
    for (size_t x = 0; x < w; ++x, px += 3, out += 4) {
        const uint8_t keep = !Clear || a[x] ? 0xFF : 0;
        out[0] = px[2] & keep;
        out[1] = px[1] & keep;
        out[2] = px[0] & keep;
        out[3] = a[x];
    }
}

// One row as the standard copy stores it: filter type 0, then the pixels.
void FilteredRow(const TImage& image, int32_t y, uint8_t* out) {
    *out = 0;
    PlainRow<false>(image, y, out + 1);
}

inline uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The row filtered with each of the five filters into room (5 rows of n
// bytes); returns the type whose bytes, read as signed, sum smallest in
// magnitude (the usual choice; zlib finds small values near 0 the most
// repetitive). prev is the row above, all zeros for the first.
int ChooseFilter(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* room) {
    uint8_t* f[5];
    for (int t = 0; t < 5; ++t) f[t] = room + size_t(t) * n;
    uint64_t cost[5] = {};
    for (size_t k = 0; k < n; ++k) {
        const int a = k >= bpp ? row[k - bpp] : 0, b = prev[k], c = k >= bpp ? prev[k - bpp] : 0, x = row[k];
        const uint8_t v[5] = {uint8_t(x), uint8_t(x - a), uint8_t(x - b), uint8_t(x - ((a + b) >> 1)),
                              uint8_t(x - Paeth(a, b, c))};
        for (int t = 0; t < 5; ++t) {
            f[t][k] = v[t];
            cost[t] += uint64_t(std::abs(int(int8_t(v[t]))));
        }
    }
    int best = 0;
    for (int t = 1; t < 5; ++t)
        if (cost[t] < cost[best]) best = t;
    return best;
}

// Compact: rows [from, y1) as the PNG stores them, adaptively filtered.
void CompactRows(const TImage& image, int32_t from, int32_t y1, size_t rowBytes, uint8_t* out) {
    const size_t n = rowBytes - 1, bpp = image.HasAlpha() ? 4 : 3;
    std::vector<uint8_t> prev(n, 0), row(n), room(5 * n);
    if (from > 0) PlainRow<true>(image, from - 1, prev.data());
    for (int32_t y = from; y < y1; ++y, out += rowBytes) {
        PlainRow<true>(image, y, row.data());
        const int type = ChooseFilter(row.data(), prev.data(), n, bpp, room.data());
        out[0] = uint8_t(type);
        std::memcpy(out + 1, room.data() + size_t(type) * n, n);
        std::swap(prev, row);
    }
}

struct TPiece {
    std::vector<uint8_t> Data; // raw deflate blocks, byte-aligned at the end
    uLong Adler = 1;           // Adler-32 of this piece's rows alone
    uLong Length = 0;          // uncompressed bytes of this piece
};

struct TStreamCloser {
    void operator()(z_stream* z) const {
        deflateEnd(z);
        delete z;
    }
};

// Deflates rows [y0, y1) with the rows before them (at most kWindow bytes)
// as dictionary. False when zlib fails.
bool DeflatePiece(const TImage& image, int32_t y0, int32_t y1, bool last, bool compact, TPiece& piece) {
    const size_t rowBytes = 1 + size_t(image.Width) * (image.HasAlpha() ? 4 : 3);
    const int32_t history = y0 == 0 ? 0 : int32_t(std::min<size_t>(size_t(y0), (kWindow + rowBytes - 1) / rowBytes));
    const size_t before = size_t(history) * rowBytes, length = size_t(y1 - y0) * rowBytes;
    std::vector<uint8_t> rows(before + length);
    if (compact) {
        CompactRows(image, y0 - history, y1, rowBytes, rows.data());
    } else {
        for (int32_t y = y0 - history; y < y1; ++y)
            FilteredRow(image, y, rows.data() + size_t(y - (y0 - history)) * rowBytes);
    }

    std::unique_ptr<z_stream, TStreamCloser> z(new z_stream{});
    if (deflateInit2(z.get(), kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // deflateEnd on a stream that failed to initialise is harmless.
        return false;
    }
    const size_t dictionary = std::min(before, kWindow);
    if (dictionary > 0 &&
        deflateSetDictionary(z.get(), rows.data() + before - dictionary, uInt(dictionary)) != Z_OK)
        return false;

    const uint8_t* input = rows.data() + before;
    // Room for incompressible data plus the flush marker; grown if ever short.
    piece.Data.resize(deflateBound(z.get(), uLong(length)) + 16);
    z->next_in = const_cast<Bytef*>(input);
    z->avail_in = 0;
    size_t fed = 0, produced = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (z->avail_in == 0 && fed < length) {
            const size_t step = std::min<size_t>(length - fed, size_t(1) << 30);
            z->next_in = const_cast<Bytef*>(input + fed);
            z->avail_in = uInt(step);
            fed += step;
        }
        if (produced == piece.Data.size()) piece.Data.resize(piece.Data.size() * 2);
        z->next_out = piece.Data.data() + produced;
        z->avail_out = uInt(std::min<size_t>(piece.Data.size() - produced, size_t(1) << 30));
        const uInt room = z->avail_out;
        const int rc = deflate(z.get(), fed < length ? Z_NO_FLUSH : flush);
        produced += room - z->avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        // A sync flush is complete once input is used up and output was left over.
        if (!last && fed == length && z->avail_in == 0 && z->avail_out > 0) break;
    }
    piece.Data.resize(produced);
    piece.Adler = adler32_z(1, input, length);
    piece.Length = uLong(length);
    return true;
}

void AppendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* a, size_t na,
                 const uint8_t* b = nullptr, size_t nb = 0, const uint8_t* c = nullptr, size_t nc = 0) {
    const size_t start = out.size();
    out.resize(start + 8 + na + nb + nc + 4);
    uint8_t* p = out.data() + start;
    PutBe32(p, uint32_t(na + nb + nc));
    std::memcpy(p + 4, type, 4);
    if (na) std::memcpy(p + 8, a, na);
    if (nb) std::memcpy(p + 8 + na, b, nb);
    if (nc) std::memcpy(p + 8 + na + nb, c, nc);
    const uLong crc = crc32_z(crc32_z(0, nullptr, 0), p + 4, 4 + na + nb + nc);
    PutBe32(p + 8 + na + nb + nc, uint32_t(crc));
}

} // namespace

bool WritePngInPieces(const TImage& image, std::vector<uint8_t>& out, std::string* detail, bool compact) noexcept {
    auto fail = [&](const char* why) {
        if (detail) {
            try {
                *detail = why;
            } catch (...) {
            }
        }
        out.clear();
        return false;
    };
    try {
        const bool alpha = image.HasAlpha();
        const size_t rowBytes = 1 + size_t(image.Width) * (alpha ? 4 : 3);
        const int32_t rowsPerPiece = int32_t(std::max<size_t>(1, kPngPieceBytes / rowBytes));
        const int32_t count = (image.Height + rowsPerPiece - 1) / rowsPerPiece;
        std::vector<TPiece> pieces(static_cast<size_t>(count));
        std::atomic<bool> failed{false};
        ParallelFor(count, [&](int64_t p0, int64_t p1) {
            for (int64_t p = p0; p < p1 && !failed.load(); ++p) {
                const int32_t y0 = int32_t(p) * rowsPerPiece;
                const int32_t y1 = std::min(image.Height, y0 + rowsPerPiece);
                if (!DeflatePiece(image, y0, y1, p + 1 == count, compact, pieces[size_t(p)])) failed.store(true);
            }
        });
        if (failed.load()) return fail("zlib could not deflate the image data");

        size_t total = 8 + 25 + 12 + 2 + 4;
        for (const TPiece& piece : pieces) total += piece.Data.size() + 12;
        out.clear();
        ReservePlane(out, total);
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.insert(out.end(), kSignature, kSignature + 8);
        uint8_t header[13];
        PutBe32(header, uint32_t(image.Width));
        PutBe32(header + 4, uint32_t(image.Height));
        header[8] = 8;                // bits per channel
        header[9] = alpha ? 6 : 2;    // RGBA or RGB
        header[10] = header[11] = header[12] = 0; // deflate, adaptive filtering method, no interlace
        AppendChunk(out, "IHDR", header, sizeof header);

        // zlib header of a level-5 stream with a 32 KiB window, as deflate writes it.
        static const uint8_t kZlibHeader[2] = {0x78, 0x5E};
        uLong adler = 1;
        for (size_t p = 0; p < pieces.size(); ++p) {
            const TPiece& piece = pieces[p];
            adler = adler32_combine(adler, piece.Adler, z_off_t(piece.Length));
            uint8_t trailer[4];
            PutBe32(trailer, uint32_t(adler));
            const bool first = p == 0, last = p + 1 == pieces.size();
            AppendChunk(out, "IDAT", first ? kZlibHeader : nullptr, first ? 2 : 0, piece.Data.data(),
                        piece.Data.size(), last ? trailer : nullptr, last ? 4 : 0);
        }
        AppendChunk(out, "IEND", nullptr, 0);
        return true;
    } catch (...) {
        return fail("out of memory");
    }
}

} // namespace pm
