// Our PSD decoder over PSD files built here byte by byte, so that every colour
// mode, depth and compression is checked against known pixels.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/Unreadable.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"

namespace pm {
namespace {

using Bytes = std::vector<uint8_t>;

// High byte first, the byte order PSD uses. Only the low 16 bits of the argument are written, so
// 30000 (0x7530) becomes 0x75 0x30 and Put32 can pass its halves without masking the first.
void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v >> 16); Put16(b, v & 0xFFFF); }
// The closing zero is not written, so "8BPS" adds exactly four bytes.
void PutText(Bytes& b, const char* t) { for (; *t; ++t) b.push_back(uint8_t(*t)); }

// PackBits of one row: literal runs only, or one repeat run when all bytes match.
Bytes PackRow(const uint8_t* row, size_t n) {
    Bytes out;
    bool same = true;
    for (size_t i = 1; i < n; ++i) same = same && row[i] == row[0];
    for (size_t i = 0; i < n;) {
        // One header byte can describe at most 128 bytes, so longer rows are split: 300 equal
        // bytes become runs of 128, 128 and 44.
        const size_t count = std::min<size_t>(128, n - i);
        if (same && count > 1) {
            // A repeat header is 1 - count as a signed byte: 2 equal bytes give -1 (0xFF), 128
            // give -127 (0x81). A literal header below is count - 1, from 0 to 127.
            out.push_back(uint8_t(int8_t(1 - int(count))));
            out.push_back(row[i]);
        } else {
            out.push_back(uint8_t(count - 1));
            out.insert(out.end(), row + i, row + i + count);
        }
        i += count;
    }
    return out;
}

// Describes one PSD file; the defaults are a 2x2 image in RGB mode with 8 bits. Build does not
// check that the fields agree, and the tests for damaged files depend on that: they set one field
// wrong and still get a complete file.
struct TPsd {
    uint16_t mode = 3, depth = 8;
    uint32_t width = 2, height = 2;
    std::vector<Bytes> planes; // stored bytes of each channel, rows packed
    uint16_t compression = 0;
    int layerCount = 0;        // 0: empty layer section; the sign marks merged alpha
    Bytes colourData;
    std::vector<std::pair<uint16_t, Bytes>> resources;
    uint16_t version = 1;

    // Writes the sections in file order: header, colour data, resources, layers, pixels. Each
    // section's length comes before its content, so resources and layers are first built in
    // buffers of their own and measured there.
    Bytes Build() const {
        Bytes b;
        PutText(b, "8BPS");
        Put16(b, version);
        b.insert(b.end(), 6, 0);
        Put16(b, uint16_t(planes.size()));
        Put32(b, height);
        Put32(b, width);
        Put16(b, depth);
        Put16(b, mode);
        Put32(b, uint32_t(colourData.size()));
        b.insert(b.end(), colourData.begin(), colourData.end());
        Bytes res;
        for (const auto& [id, data] : resources) {
            PutText(res, "8BIM");
            Put16(res, id);
            Put16(res, 0); // empty name, padded
            Put32(res, uint32_t(data.size()));
            res.insert(res.end(), data.begin(), data.end());
            // The padding byte is not part of the size written above: 9 bytes of data are
            // announced as 9 but take 10 in the file. Without it the next "8BIM" would start one
            // byte early.
            if (data.size() % 2) res.push_back(0);
        }
        Put32(b, uint32_t(res.size()));
        b.insert(b.end(), res.begin(), res.end());
        Bytes layers;
        if (layerCount != 0) {
            // One layer record whose own pixels (all 0x11) differ from the composite.
            Bytes info;
            Put16(info, uint16_t(int16_t(layerCount)));
            Put32(info, 0); Put32(info, 0); Put32(info, height); Put32(info, width); // bounds
            Put16(info, 1);                   // one channel
            // The channel length includes the 2-byte compression word that precedes the pixels, so
            // a 2x2 layer announces 2 + 4 = 6 bytes.
            Put16(info, 0); Put32(info, 2 + width * height);
            PutText(info, "8BIMnorm");
            // Opacity 255, then clipping, flags and a filler byte.
            info.push_back(255); info.push_back(0); info.push_back(0); info.push_back(0);
            Put32(info, 12);                  // extra data: no mask, no blending ranges, empty name
            Put32(info, 0); Put32(info, 0); Put32(info, 0);
            Put16(info, 0);                   // channel data: raw
            info.insert(info.end(), size_t(width) * height, 0x11);
            if (info.size() % 2) info.push_back(0);
            Put32(layers, uint32_t(info.size()));
            layers.insert(layers.end(), info.begin(), info.end());
            Put32(layers, 0); // global mask
        }
        Put32(b, uint32_t(layers.size()));
        b.insert(b.end(), layers.begin(), layers.end());
        Put16(b, compression);
        // Rows of 1-bit pixels are padded to whole bytes, so 2 pixels take 1 byte. At 16 bits the
        // same 2 pixels take 4.
        const size_t rowBytes = depth == 1 ? (width + 7) / 8 : size_t(width) * depth / 8;
        if (compression == 1) {
            std::vector<Bytes> rows;
            // Rows go channel by channel, not interleaved. PackRow reads rowBytes from each
            // position, so with compression 1 every plane must really hold height * rowBytes
            // bytes.
            for (const Bytes& p : planes)
                for (uint32_t y = 0; y < height; ++y) rows.push_back(PackRow(&p[y * rowBytes], rowBytes));
            // The packed sizes of all rows of all channels form one table ahead of the packed
            // data, which is why the rows are collected first.
            for (const Bytes& r : rows) Put16(b, uint16_t(r.size()));
            for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
        } else {
            for (const Bytes& p : planes) b.insert(b.end(), p.begin(), p.end());
        }
        return b;
    }
};

struct Rgba { int r, g, b, a; };

// Goes through the general DecodeImage rather than DecodePsd. Exceptions pass through to the
// caller, and the test of damaged files catches them.
TImage Decode(const Bytes& bytes) {
    TImage img;
    DecodeImage(bytes, img);
    return img;
}

// Colour is stored as B, G, R and alpha in separate rows. An image without alpha reads as 255, so
// a case that expects 255 accepts both a missing and a fully opaque alpha. The position is not
// checked here; callers compare the image size first.
Rgba At(const TImage& img, int x, int y) {
    const uint8_t* p = img.Row(y) + 3 * x;
    return {p[2], p[1], p[0], img.HasAlpha() ? img.AlphaRow(y)[x] : 255};
}

// The tolerance covers the colours only; alpha must match exactly in every case.
void ExpectNear(const Rgba& got, const Rgba& want, int tol, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
    EXPECT_EQ(got.a, want.a) << what;
}

Bytes Plane(std::initializer_list<uint8_t> v) { return Bytes(v); }
Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes Be16Plane(std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) Put16(b, x);
    return b;
}
// Stores the bits of each float high byte first, so 0.5f becomes 3F 00 00 00.
Bytes FloatPlane(std::initializer_list<float> v) {
    Bytes b;
    for (float f : v) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put32(b, bits);
    }
    return b;
}

// The table is planar: 256 reds, then 256 greens, then 256 blues, so index i has its parts at i,
// 256 + i and 512 + i. Entries not set here are black.
Bytes Palette() {
    Bytes p(768, 0);
    p[1] = 200; p[256 + 1] = 100; p[512 + 1] = 50; // index 1: (200,100,50)
    p[2] = 10;  p[256 + 2] = 20;  p[512 + 2] = 30; // index 2: (10,20,30), transparent below
    return p;
}

struct TCase {
    const char* name;
    TPsd psd;
    Rgba topLeft, bottomRight; // pixels (0,0) and (1,1) of a 2x2 image
    int tolerance = 0;
};

// Planes list the pixels as (0,0), (1,0), (0,1), (1,1), so the first value of each plane belongs
// to topLeft and the last to bottomRight. Several cases start as copies of rgb, so changing its
// planes changes what they expect too.
std::vector<TCase> Cases() {
    std::vector<TCase> c;
    TPsd rgb;
    rgb.planes = {Plane({255, 0, 0, 10}), Plane({0, 255, 0, 20}), Plane({0, 0, 255, 30})};
    c.push_back({"rgb8 raw", rgb, {255, 0, 0, 255}, {10, 20, 30, 255}});
    // Both kinds of run occur here: the first red row {255, 0} is packed as a literal, the first
    // blue row {0, 0} as a repeat.
    TPsd rle = rgb;
    rle.compression = 1;
    c.push_back({"rgb8 rle", rle, {255, 0, 0, 255}, {10, 20, 30, 255}});
    TPsd rgb16 = rgb;
    rgb16.depth = 16;
    // 0x8080 / 257 is exactly 128, but 0x4000 / 257 is 63.75, so the tolerance of 1 admits
    // rounding either way.
    rgb16.planes = {Be16Plane({65535, 0, 0, 0x8080}), Be16Plane({0, 0, 0, 0x4000}), Be16Plane({0, 0, 0, 0})};
    c.push_back({"rgb16", rgb16, {255, 0, 0, 255}, {128, 64, 0, 255}, 1});
    TPsd rgb32 = rgb;
    rgb32.depth = 32;
    // Linear 0.5 is about 187.5 after the sRGB curve and 0.2140 about 127.5. 2.0 lies above white
    // and must be clipped to 255.
    rgb32.planes = {FloatPlane({1, 0, 0, 0.5f}), FloatPlane({0, 0, 0, 0.2140f}), FloatPlane({0, 0, 0, 2.0f})};
    c.push_back({"rgb32 linear to sRGB", rgb32, {255, 0, 0, 255}, {188, 128, 255, 255}, 1});
    TPsd gray;
    gray.mode = 1;
    gray.planes = {Plane({0, 60, 120, 250})};
    c.push_back({"grey8", gray, {0, 0, 0, 255}, {250, 250, 250, 255}});
    TPsd duotone = gray;
    duotone.mode = 8;
    duotone.colourData = Fill(30, 7); // duotone ink description, not needed for grey
    c.push_back({"duotone as grey", duotone, {0, 0, 0, 255}, {250, 250, 250, 255}});
    TPsd bitmap;
    bitmap.mode = 0;
    bitmap.depth = 1;
    // The highest bit is the leftmost pixel; the low six bits of each byte are padding.
    bitmap.planes = {Plane({0x80, 0x40})}; // row 0: black, white; row 1: white, black
    c.push_back({"bitmap 1 = black", bitmap, {0, 0, 0, 255}, {0, 0, 0, 255}});
    TPsd indexed;
    indexed.mode = 2;
    indexed.colourData = Palette();
    indexed.planes = {Plane({1, 0, 0, 2})};
    // Resource 1047 names index 2 as transparent, which only pixel (1,1) uses. Its palette colour
    // is still expected under alpha 0.
    indexed.resources = {{1047, Be16Plane({2})}};
    c.push_back({"indexed with transparent index", indexed, {200, 100, 50, 255}, {10, 20, 30, 0}});
    TPsd cmyk;
    cmyk.mode = 4;
    // Only the last pixel has ink, and only black. The tolerance of 40 leaves room for a
    // conversion whose black is not quite 0.
    cmyk.planes = {Fill(4, 255), Fill(4, 255), Fill(4, 255), Plane({255, 255, 255, 0})}; // 255 = no ink
    c.push_back({"cmyk stored inverted", cmyk, {255, 255, 255, 255}, {0, 0, 0, 255}, 40});
    TPsd merged = rgb;
    // The negative count makes the fourth plane alpha. Removing the matte at (1,1) takes 255 - 128
    // = 127 off the stored 127, which leaves 0.
    merged.layerCount = -1;
    // (1,1) is black at alpha 128, matted with white by the writer: 127 stored.
    merged.planes = {Plane({255, 0, 0, 127}), Plane({0, 255, 0, 127}), Plane({0, 0, 255, 127}),
                     Plane({255, 255, 255, 128})};
    c.push_back({"merged alpha, white matte removed", merged, {255, 0, 0, 255}, {0, 0, 0, 128}, 1});
    TPsd spot = rgb;
    // Were this plane taken for alpha, both pixels would read 0 instead of the expected 255.
    spot.planes.push_back(Plane({0, 0, 0, 0})); // a spot/selection channel, no transparency mark
    c.push_back({"extra channel without mark is not alpha", spot, {255, 0, 0, 255}, {10, 20, 30, 255}});
    TPsd layered = rle;
    layered.layerCount = 1;
    c.push_back({"layers present: composite used", layered, {255, 0, 0, 255}, {10, 20, 30, 255}});
    return c;
}

TEST(DecodePsd, ColourModesDepthsAndCompressionGiveTheComposite) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.psd.Build();
        ASSERT_TRUE(IsPsd(bytes));
        TImage img;
        ASSERT_NO_THROW(img = Decode(bytes));
        ASSERT_EQ(img.Width, 2);
        ASSERT_EQ(img.Height, 2);
        ExpectNear(At(img, 0, 0), c.topLeft, c.tolerance, "top left");
        ExpectNear(At(img, 1, 1), c.bottomRight, c.tolerance, "bottom right");
    }
}

TEST(DecodePsd, IccAndExifResourcesAreHandedOn) {
    TPsd psd;
    psd.mode = 1;
    psd.planes = {Plane({1, 2, 3, 4})};
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    // The Exif block follows this one, so a reader that misses the padding byte would also lose
    // its place before the Exif data.
    const Bytes icc = Fill(9, 0xAB); // odd size: tests the padding of the block
    psd.resources = {{1039, icc}, {1058, exif}};
    TDecodedImage out;
    DecodePsd(psd.Build(), out);
    EXPECT_EQ(out.Icc, icc);
    EXPECT_EQ(out.Exif, exif);
    EXPECT_EQ(out.Layout, TSampleLayout::Gray);
}

// Each file must end in an Error that IsUnreadable accepts. Decoding without an exception counts
// as a failure, and so does an exception of another type, which would leave the loop.
TEST(DecodePsd, DamagedOrUnsupportedFilesFailWithTheDecodeMessage) {
    struct TBad { const char* name; Bytes bytes; };
    std::vector<TBad> bad;
    TPsd rgb;
    rgb.planes = {Plane({1, 2, 3, 4}), Plane({1, 2, 3, 4}), Plane({1, 2, 3, 4})};
    TPsd large = rgb; large.version = 2;
    bad.push_back({"large document format", large.Build()});
    TPsd lab = rgb; lab.mode = 9;
    bad.push_back({"Lab", lab.Build()});
    TPsd zip = rgb; zip.compression = 2;
    bad.push_back({"zip compression", zip.Build()});
    TPsd indexedNoPalette; indexedNoPalette.mode = 2; indexedNoPalette.planes = {Plane({0, 0, 0, 0})};
    bad.push_back({"indexed without palette", indexedNoPalette.Build()});
    TPsd tooFew = rgb; tooFew.planes.pop_back();
    bad.push_back({"too few channels", tooFew.Build()});
    // A tiny RLE file that claims 30000 x 30000 pixels must fail before allocating.
    TPsd bomb = rgb; bomb.width = bomb.height = 30000;
    // Build runs with compression 0 because PackRow would read rows that these empty planes do not
    // have. No pixels follow, so the last byte is the low byte of the compression word and can be
    // switched to RLE afterwards.
    bomb.planes = {Bytes(), Bytes(), Bytes()};
    Bytes bombBytes = bomb.Build();
    bombBytes.back() = 1;                                  // RLE
    bombBytes.resize(bombBytes.size() + 2 * 3 * 30000, 0); // a row table of zero-length rows
    bad.push_back({"RLE rows too short for the width", bombBytes});
    TPsd rle = rgb; rle.compression = 1;
    Bytes overrun = rle.Build();
    overrun[overrun.size() - 3] = 5; // the last row's literal run claims 6 bytes for a 2-byte row
    bad.push_back({"RLE run past the row", overrun});
    const Bytes full = rle.Build();
    // 10 ends inside the 26-byte header, 30 ends just after the colour data length, and the last
    // cut takes one byte from the final packed row.
    for (size_t cut : {size_t(10), size_t(30), full.size() - 1})
        bad.push_back({"truncated", Bytes(full.begin(), full.begin() + std::ptrdiff_t(cut))});

    for (const TBad& b : bad) {
        SCOPED_TRACE(b.name);
        try {
            Decode(b.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_TRUE(test::IsUnreadable(e)) << e.what();
        }
    }
}

} // namespace
} // namespace pm
