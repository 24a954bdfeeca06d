// Our own BMP decoder over hand-built files: each variant of the format, the
// row order, bit fields and alpha, and the damage it must refuse.
#include <array>

// Aggregate fixtures below leave trailing members at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "DecodeFixtures.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"

namespace pm::test {
namespace {

// The tables below fill this by position, as in {40, 9, 2, 1, 0, palette, masks, rows}, so a field
// added or moved in the middle silently shifts the values behind it.
struct BmpLayout {
    uint32_t headerSize = 40;
    // A negative height marks rows stored top first; the decoded height is its absolute value.
    int32_t w = 0, h = 0;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    std::vector<Rgb> palette;
    // In the order red, green, blue, alpha; a 0 in the last place means no alpha bits.
    std::array<uint32_t, 4> masks{};
    std::vector<Bytes> rows; // stored order; each padded to 4 bytes here (not for RLE)
    Bytes rle;               // RLE stream instead of rows
    Bytes payload;           // embedded JPEG/PNG instead of rows
};

// Writes whatever the layout says without checking it, which lets DamagedFilesFail build files
// whose header and data disagree. The order is file header, info header, masks, palette, pixels.
Bytes MakeBmp(const BmpLayout& s) {
    Bytes info;
    Put32(info, s.headerSize);
    if (s.headerSize == 12) {
        // The 12-byte header holds width and height as 16-bit values and has no compression or
        // palette count, so it ends right here.
        Put16(info, uint32_t(s.w)), Put16(info, uint32_t(s.h)), Put16(info, 1), Put16(info, s.bpp);
    } else {
        Put32(info, uint32_t(s.w)), Put32(info, uint32_t(s.h)), Put16(info, 1), Put16(info, s.bpp);
        Put32(info, s.compression);
        Put32(info, 0), Put32(info, 2835), Put32(info, 2835);
        Put32(info, uint32_t(s.palette.size())), Put32(info, 0);
        // From 52 bytes on the colour masks are part of the header, and from 56 the alpha mask
        // too. The resize below zero-fills the rest: after 56 bytes written, a 124-byte header
        // gets 68 zeros.
        if (s.headerSize >= 52) for (int i = 0; i < (s.headerSize >= 56 ? 4 : 3); ++i) Put32(info, s.masks[size_t(i)]);
        info.resize(s.headerSize, 0);
        // A 40-byte header has no room for masks, so they follow it, ahead of the palette. They
        // are added to info and thus counted in the pixel offset.
        if (s.headerSize == 40 && (s.compression == 3 || s.compression == 6))
            for (int i = 0; i < (s.compression == 6 ? 4 : 3); ++i) Put32(info, s.masks[size_t(i)]);
    }
    for (const Rgb& c : s.palette) {
        info.insert(info.end(), {c.b, c.g, c.r});
        // Palette entries are blue, green, red with a fourth padding byte, except behind the
        // 12-byte header, where they are three bytes long.
        if (s.headerSize != 12) info.push_back(0);
    }
    Bytes pixels = s.rle.empty() ? s.payload : s.rle;
    for (Bytes row : s.rows) {
        // Rounds up to a multiple of 4: a 9-byte row of three 24-bit pixels becomes 12 bytes, and
        // a 12-byte row is left alone.
        row.resize((row.size() + 3) / 4 * 4, 0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    Bytes out = {'B', 'M'};
    // The file header is 14 bytes. With a 40-byte info header and two palette entries of 4 bytes,
    // the pixels start at 62.
    const uint32_t offset = uint32_t(14 + info.size());
    Put32(out, uint32_t(offset + pixels.size())), Put32(out, 0), Put32(out, offset);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

const Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

struct BmpCase {
    const char* name;
    BmpLayout layout;
    int w, h;
    std::vector<std::tuple<int, int, Rgb, int>> probes; // x, y (upright), colour, alpha (-1 none)
};

// The first entry is also the intact file that DamagedFilesFail cuts short, so it has to stay a
// valid one. Its width of 9 needs a second byte per row for a single pixel.
std::vector<BmpCase> Cases() {
    std::vector<BmpCase> c;
    // Rows are stored bottom first unless the height is negative.
    c.push_back({"1-bit", {40, 9, 2, 1, 0, {kBlack, kRed}, {}, {{0xFF, 0x80}, {0x80, 0x00}}}, 9, 2,
                 {{0, 0, kRed, -1}, {1, 0, kBlack, -1}, {0, 1, kRed, -1}, {8, 1, kRed, -1}, {8, 0, kBlack, -1}}});
    // 0x1B is 00 01 10 11 in binary, the indices 0, 1, 2, 3 from left to right.
    c.push_back({"2-bit", {40, 4, 1, 2, 0, {kBlack, kRed, kGreen, kBlue}, {}, {{0x1B}}}, 4, 1,
                 {{0, 0, kBlack, -1}, {1, 0, kRed, -1}, {2, 0, kGreen, -1}, {3, 0, kBlue, -1}}});
    c.push_back({"4-bit", {40, 3, 2, 4, 0, {kBlack, kRed, kGreen}, {}, {{0x12, 0x00}, {0x21, 0x10}}}, 3, 2,
                 {{0, 0, kGreen, -1}, {1, 0, kRed, -1}, {2, 0, kRed, -1}, {0, 1, kRed, -1}, {1, 1, kGreen, -1}}});
    // Index 7 lies past a palette of one entry and must give black, not an error.
    c.push_back({"8-bit-index-past-palette", {40, 2, 1, 8, 0, {kBlue}, {}, {{0, 7}}}, 2, 1,
                 {{0, 0, kBlue, -1}, {1, 0, kBlack, -1}}});
    c.push_back({"os2-core-8-bit", {12, 2, 2, 8, 0, {kRed, kGreen}, {}, {{0, 1}, {1, 0}}}, 2, 2,
                 {{0, 0, kGreen, -1}, {1, 0, kRed, -1}, {0, 1, kRed, -1}}});
    {
        BmpLayout s{40, 6, 3, 8, 1, {kBlack, kRed, kGreen, kBlue}};
        // Bottom row: 3 x red, absolute [green blue green], EOL; then delta (2, 1) skips
        // to x 2 of the top row, 2 x blue, EOB.
        s.rle = {3, 1, 0, 3, 2, 3, 2, 0, 0, 0, 0, 2, 2, 1, 2, 3, 0, 1};
        // The absolute run of three indices has a padding byte to reach an even length. The middle
        // row is skipped by the delta and never written, so it keeps index 0, which is black.
        c.push_back({"rle8", s, 6, 3,
                     {{0, 2, kRed, -1}, {3, 2, kGreen, -1}, {4, 2, kBlue, -1}, {2, 0, kBlue, -1},
                      {3, 0, kBlue, -1}, {0, 1, kBlack, -1}}});
    }
    {
        BmpLayout s{40, 5, 1, 4, 2, {kBlack, kRed, kGreen}};
        // 2 pixels alternating 1,2; absolute run of 3 nibbles 2,1,2 (padded); EOB.
        s.rle = {2, 0x12, 0, 3, 0x21, 0x20, 0, 1};
        c.push_back({"rle4", s, 5, 1,
                     {{0, 0, kRed, -1}, {1, 0, kGreen, -1}, {2, 0, kGreen, -1}, {3, 0, kRed, -1}, {4, 0, kGreen, -1}}});
    }
    // 16 bit 5-5-5 default: 0x7C00 red, 0x001F blue.
    c.push_back({"16-bit-555", {40, 2, 1, 16, 0, {}, {}, {{0x00, 0x7C, 0x1F, 0x00}}}, 2, 1,
                 {{0, 0, kRed, -1}, {1, 0, kBlue, -1}}});
    // 5-6-5 bit fields after a 40-byte header: 0x07E0 green.
    c.push_back({"16-bit-565-bitfields", {40, 2, 1, 16, 3, {}, {0xF800, 0x07E0, 0x001F, 0}, {{0xE0, 0x07, 0x00, 0xF8}}},
                 2, 1, {{0, 0, kGreen, -1}, {1, 0, kRed, -1}}});
    c.push_back({"24-bit-padded", {40, 3, 2, 24, 0, {}, {}, {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 0, 0, 0}}},
                 3, 2, {{0, 1, kRed, -1}, {1, 1, kGreen, -1}, {2, 1, kBlue, -1}, {0, 0, kWhite, -1}, {1, 0, kBlack, -1}}});
    c.push_back({"24-bit-top-down", {40, 1, -2, 24, 0, {}, {}, {{0, 0, 255}, {255, 0, 0}}}, 1, 2,
                 {{0, 0, kRed, -1}, {0, 1, kBlue, -1}}});
    // Without bit masks the fourth byte is not alpha: the 17 is dropped and no alpha plane
    // appears.
    c.push_back({"32-bit-rgb-ignores-high-byte", {40, 1, 1, 32, 0, {}, {}, {{0, 255, 0, 17}}}, 1, 1, {{0, 0, kGreen, -1}}});
    // Masks apply to the pixel as a little-endian number, so the bytes 0, 0, 255, 128 are
    // 0x80FF0000: red 255 and alpha 128.
    c.push_back({"32-bit-v5-alpha", {124, 2, 1, 32, 3, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                 {{0, 0, 255, 128, 255, 0, 0, 255}}}, 2, 1, {{0, 0, kRed, 128}, {1, 0, kBlue, 255}}});
    // Alpha that is zero throughout counts as unset. The plane is still there, but filled with
    // 255.
    c.push_back({"32-bit-v4-alpha-all-zero-is-opaque", {108, 1, 1, 32, 3, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                 {{0, 0, 255, 0}}}, 1, 1, {{0, 0, kRed, 255}}});
    {
        BmpLayout s{40, 3, 2, 0, 5};
        // The PNG keeps its own row order: the white row is first and must stay on top, although
        // the positive height would otherwise mean bottom first.
        s.payload = MakePng(3, 2, {Bytes(9, 255), Bytes(9, 0)});
        c.push_back({"embedded-png", s, 3, 2, {{0, 0, kWhite, -1}, {2, 1, kBlack, -1}}});
    }
    return c;
}

TEST(DecodeBmp, EveryVariantDecodes) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = MakeBmp(c.layout);
        ASSERT_TRUE(IsBmp(bytes));
        TImage img;
        DecodeImage(bytes, img);
        ASSERT_EQ(img.Width, c.w);
        ASSERT_EQ(img.Height, c.h);
        for (const auto& [x, y, colour, alpha] : c.probes) {
            // BMP colours are compared exactly, as none of these variants loses any precision.
            EXPECT_EQ(PixelAt(img, x, y), colour) << x << "," << y << " got " << Show(PixelAt(img, x, y));
            if (alpha < 0) {
                EXPECT_FALSE(img.HasAlpha());
            } else {
                ASSERT_TRUE(img.HasAlpha());
                EXPECT_EQ(img.AlphaRow(y)[x], alpha);
            }
        }
    }
}

TEST(DecodeBmp, DamagedFilesFail) {
    std::vector<std::pair<const char*, Bytes>> bad;
    BmpLayout rows{40, 4, 4, 24, 0, {}, {}, std::vector<Bytes>(3, Bytes(12, 0))}; // one row short
    bad.push_back({"rows missing", MakeBmp(rows)});
    BmpLayout rle{40, 4, 4, 8, 1, {kRed}};
    rle.rle = {0, 9, 0, 0}; // absolute run of 9 indices with 2 present
    bad.push_back({"rle absolute past end", MakeBmp(rle)});
    rle.rle = {4, 0}; // run, then the data ends without end of bitmap
    bad.push_back({"rle without end", MakeBmp(rle)});
    BmpLayout topDownRle = rle;
    topDownRle.h = -4;
    // The stream is a valid end of bitmap, so the negative height is what makes this file wrong.
    topDownRle.rle = {0, 1};
    bad.push_back({"top-down rle", MakeBmp(topDownRle)});
    // A real row would take 180000 bytes; the fixture carries 12 and leaves the claim to the
    // header.
    BmpLayout wide{40, 60000, 1, 24, 0, {}, {}, {Bytes(12, 0)}};
    bad.push_back({"too wide", MakeBmp(wide)});
    // 40000 x 40000 is 1.6 billion pixels, or 4.8 billion bytes at three each, more than 32 bits
    // can count.
    BmpLayout big{40, 40000, -40000, 24, 0, {}, {}, {Bytes(12, 0)}};
    bad.push_back({"too many pixels", MakeBmp(big)});
    BmpLayout bits{40, 2, 2, 12, 0, {}, {}, {Bytes(4, 0), Bytes(4, 0)}};
    bad.push_back({"bit count 12", MakeBmp(bits)});
    const Bytes good = MakeBmp(Cases()[0].layout);
    // The cuts leave just the signature, exactly the 14-byte file header, and an info header that
    // breaks off after 16 of its 40 bytes.
    for (size_t cut : {size_t(2), size_t(14), size_t(30)})
        bad.push_back({"cut header", Bytes(good.begin(), good.begin() + long(cut))});
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        TImage img;
        try {
            DecodeImage(bytes, img);
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_TRUE(test::IsUnreadable(e)) << e.what();
        }
    }
}

} // namespace
} // namespace pm::test
