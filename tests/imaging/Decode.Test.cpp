// The codec layer over files made in the test: every format decodes to the
// right upright size and colours, orientation and colour profiles are applied,
// camera fields are read, and damaged files fail with the decode message.
#include <array>
#include <filesystem>


#include "DecodeFixtures.h"
#include "imaging/Resize.ExifWrite.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"
#include "support/Missing.h"

// LibRaw 0.20 leaks one byte per CR3 file in its tile set-up (crxSetupSubbandData),
// depending on what was decoded before; leak checkers in sanitizer builds
// would report it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:crxSetupSubbandData\n"; }

namespace pm::test {
namespace {

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// Quadrants: top left red, top right green, bottom left blue, bottom right white.
Rgb QuadColour(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}
Bytes QuadRgb(int w, int h) {
    return Samples(w, h, 3, [&](int x, int y, uint8_t* p) {
        Rgb c = QuadColour(x, y, w, h);
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    });
}

TImage Decode(const Bytes& bytes) {
    TImage img;
    DecodeImageBytes(img, bytes.data(), bytes.size());
    return img;
}

void ExpectDecodeFails(const Bytes& bytes, const std::string& what) {
    try {
        Decode(bytes);
        ADD_FAILURE() << what << ": decoded";
    } catch (const Error& e) {
        EXPECT_TRUE(test::IsUnreadable(e)) << e.what() << what << " (" << e.Detail() << ")";
    }
}

struct Probe {
    int x, y;
    Rgb colour;
    int alpha; // -1: the image has no alpha plane
};

struct FormatCase {
    const char* name;
    std::function<Bytes()> make;
    int w, h;
    std::vector<Probe> probes;
    int tolerance;
};

std::vector<Probe> Quads(int w, int h, int alpha = -1) {
    return {{w / 4, h / 4, kRed, alpha}, {3 * w / 4, h / 4, kGreen, alpha},
            {w / 4, 3 * h / 4, kBlue, alpha}, {3 * w / 4, 3 * h / 4, kWhite, alpha}};
}

Bytes BgraQuad(int w, int h, uint8_t alpha) {
    return Samples(w, h, 4, [&](int x, int y, uint8_t* p) {
        Rgb c = QuadColour(x, y, w, h);
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = x == 0 && y == 0 ? alpha : 255;
    });
}

std::vector<FormatCase> FormatCases() {
    std::vector<FormatCase> cases;
    cases.push_back({"jpeg-rgb", [] { return MakeJpeg(40, 30, QuadRgb(40, 30)); }, 40, 30, Quads(40, 30), 8});
    cases.push_back({"jpeg-progressive",
                     [] { JpegOptions o; o.progressive = true; return MakeJpeg(40, 30, QuadRgb(40, 30), o); },
                     40, 30, Quads(40, 30), 8});
    // Padding does not raise the bound of a JPEG's size, nor does it lower it.
    cases.push_back({"jpeg-progressive-comment",
                     [] {
                         JpegOptions o; o.progressive = true;
                         Bytes b = MakeJpeg(40, 30, QuadRgb(40, 30), o);
                         Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};
                         comment.resize(2 + 0xFFFF, 'x');
                         b.insert(b.begin() + 2, comment.begin(), comment.end());
                         return b;
                     },
                     40, 30, Quads(40, 30), 8});
    cases.push_back({"jpeg-grey",
                     [] {
                         JpegOptions o; o.input = JCS_GRAYSCALE;
                         return MakeJpeg(16, 8, Samples(16, 8, 1, [](int x, int, uint8_t* p) { *p = x < 8 ? 40 : 200; }), o);
                     },
                     16, 8, {{2, 4, {40, 40, 40}, -1}, {13, 4, {200, 200, 200}, -1}}, 3});
    // Adobe CMYK and YCCK store 255 - ink; ink (0, 255, 255, 0) is red, K 50 % a mid grey.
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        cases.push_back({stored == JCS_CMYK ? "jpeg-cmyk-adobe" : "jpeg-ycck-adobe",
                         [stored] {
                             JpegOptions o; o.input = JCS_CMYK; o.stored = stored;
                             return MakeJpeg(16, 8, Samples(16, 8, 4, [](int x, int, uint8_t* p) {
                                 const uint8_t ink[2][4] = {{0, 255, 255, 0}, {0, 0, 0, 128}};
                                 for (int i = 0; i < 4; ++i) p[i] = uint8_t(255 - ink[x < 8 ? 0 : 1][i]);
                             }), o);
                         },
                         16, 8, {{2, 4, kRed, -1}, {13, 4, {127, 127, 127}, -1}}, 4});
    }
    cases.push_back({"png-rgb8", [] { return MakePng(20, 10, Rows(20, 10, 3, QuadRgb(20, 10))); }, 20, 10,
                     Quads(20, 10), 0});
    cases.push_back({"png-rgba16-interlaced",
                     [] {
                         Bytes s = Samples(20, 10, 8, [](int x, int y, uint8_t* p) {
                             Rgb c = QuadColour(x, y, 20, 10);
                             const uint8_t v[4] = {c.r, c.g, c.b, uint8_t(x < 10 ? 128 : 255)};
                             for (int i = 0; i < 4; ++i) p[2 * i] = p[2 * i + 1] = v[i];
                         });
                         PngOptions o; o.colorType = PNG_COLOR_TYPE_RGBA; o.bitDepth = 16; o.interlace = true;
                         return MakePng(20, 10, Rows(20, 10, 8, s), o);
                     },
                     20, 10,
                     {{2, 2, kRed, 128}, {17, 2, kGreen, 255}, {2, 7, kBlue, 128}, {17, 7, kWhite, 255}}, 0});
    cases.push_back({"png-grey1",
                     [] {
                         // 16 pixels per row: left half black, right half white.
                         PngOptions o; o.colorType = PNG_COLOR_TYPE_GRAY; o.bitDepth = 1;
                         return MakePng(16, 4, std::vector<Bytes>(4, Bytes{0x00, 0xFF}), o);
                     },
                     16, 4, {{3, 1, {0, 0, 0}, -1}, {12, 1, kWhite, -1}}, 0});
    cases.push_back({"png-grey-alpha",
                     [] {
                         PngOptions o; o.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
                         return MakePng(4, 2, std::vector<Bytes>(2, Bytes{10, 0, 10, 0, 200, 255, 200, 255}), o);
                     },
                     4, 2, {{0, 0, {10, 10, 10}, 0}, {3, 1, {200, 200, 200}, 255}}, 0});
    cases.push_back({"png-palette4-trns",
                     [] {
                         PngOptions o; o.colorType = PNG_COLOR_TYPE_PALETTE; o.bitDepth = 4;
                         o.palette = {{255, 0, 0}, {0, 0, 255}};
                         o.trnsIndex = {64};
                         return MakePng(4, 1, {Bytes{0x01, 0x10}}, o); // indices 0 1 1 0
                     },
                     4, 1, {{0, 0, kRed, 64}, {1, 0, kBlue, 255}, {3, 0, kRed, 64}}, 0});
    cases.push_back({"tiff-rgb-lzw-strips",
                     [] { TiffOptions o; o.compression = COMPRESSION_LZW; return MakeTiff(24, 18, QuadRgb(24, 18), o); },
                     24, 18, Quads(24, 18), 0});
    cases.push_back({"tiff-rgb16-tiled-deflate",
                     [] {
                         Bytes s = Samples(40, 20, 6, [](int x, int y, uint8_t* p) {
                             Rgb c = QuadColour(x, y, 40, 20);
                             uint16_t v[3] = {uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
                             std::memcpy(p, v, 6);
                         });
                         TiffOptions o; o.bps = 16; o.tiled = true; o.compression = COMPRESSION_ADOBE_DEFLATE;
                         return MakeTiff(40, 20, s, o);
                     },
                     40, 20, Quads(40, 20), 0});
    cases.push_back({"tiff-grey-packbits",
                     [] {
                         TiffOptions o; o.photometric = PHOTOMETRIC_MINISBLACK; o.spp = 1; o.compression = COMPRESSION_PACKBITS;
                         return MakeTiff(8, 8, Samples(8, 8, 1, [](int x, int, uint8_t* p) { *p = x < 4 ? 30 : 220; }), o);
                     },
                     8, 8, {{1, 1, {30, 30, 30}, -1}, {6, 6, {220, 220, 220}, -1}}, 0});
    cases.push_back({"tiff-palette",
                     [] {
                         TiffOptions o; o.photometric = PHOTOMETRIC_PALETTE; o.spp = 1;
                         o.colormap.assign(3 * 256, 0);
                         o.colormap[1] = 65535;           // index 1 red
                         o.colormap[512 + 2] = 65535;     // index 2 blue
                         return MakeTiff(8, 2, Samples(8, 2, 1, [](int x, int, uint8_t* p) { *p = x < 4 ? 1 : 2; }), o);
                     },
                     8, 2, {{0, 0, kRed, -1}, {7, 1, kBlue, -1}}, 0});
    cases.push_back({"tiff-cmyk",
                     [] {
                         TiffOptions o; o.photometric = PHOTOMETRIC_SEPARATED; o.spp = 4;
                         return MakeTiff(8, 2, Samples(8, 2, 4, [](int, int, uint8_t* p) {
                             p[0] = 0, p[1] = 255, p[2] = 255, p[3] = 0; }), o);
                     },
                     8, 2, {{3, 1, kRed, -1}}, 1});
    // Associated alpha: colour stored premultiplied, (100, 50, 0) at alpha 128 is (200, 100, 0).
    cases.push_back({"tiff-associated-alpha",
                     [] {
                         TiffOptions o; o.spp = 4; o.extra = EXTRASAMPLE_ASSOCALPHA;
                         return MakeTiff(4, 4, Samples(4, 4, 4, [](int, int, uint8_t* p) {
                             p[0] = 100, p[1] = 50, p[2] = 0, p[3] = 128; }), o);
                     },
                     4, 4, {{1, 1, {199, 100, 0}, 128}}, 1});
    cases.push_back({"tiff-unassociated-alpha",
                     [] {
                         TiffOptions o; o.spp = 4; o.extra = EXTRASAMPLE_UNASSALPHA;
                         return MakeTiff(4, 4, Samples(4, 4, 4, [](int, int, uint8_t* p) {
                             p[0] = 200, p[1] = 100, p[2] = 0, p[3] = 128; }), o);
                     },
                     4, 4, {{1, 1, {200, 100, 0}, 128}}, 2});
    // Orientation 6 in the tag: stored 18 x 24, shown 24 x 18 with the quadrants upright.
    cases.push_back({"tiff-orientation-6",
                     [] {
                         TiffOptions o; o.orientation = 6;
                         // Stored pixel (x, y) shows at upright (H-1-y, x) for a stored height H.
                         return MakeTiff(18, 24, Samples(18, 24, 3, [](int x, int y, uint8_t* p) {
                             Rgb c = QuadColour(23 - y, x, 24, 18); p[0] = c.r, p[1] = c.g, p[2] = c.b; }), o);
                     },
                     24, 18, Quads(24, 18), 0});
    cases.push_back({"gif-frame-on-screen",
                     [] {
                         // Screen 20 x 10; frame 10 x 10 at x 5; index 2 transparent.
                         Bytes idx = Samples(10, 10, 1, [](int x, int, uint8_t* p) { *p = x < 5 ? 0 : x < 8 ? 1 : 2; });
                         return MakeGif(20, 10, 5, 0, 10, 10, idx, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}}, 2, false, 2);
                     },
                     20, 10, {{1, 1, {0, 0, 0}, 0}, {6, 5, kRed, 255}, {11, 5, kBlue, 255}, {14, 5, {0, 0, 0}, 0}}, 0});
    cases.push_back({"gif-interlaced",
                     [] {
                         Bytes idx = Samples(4, 12, 1, [](int, int y, uint8_t* p) { *p = uint8_t(y % 2); });
                         return MakeGif(4, 12, 0, 0, 4, 12, idx, {{255, 0, 0}, {0, 0, 255}}, -1, true);
                     },
                     4, 12, {{0, 4, kRed, 255}, {0, 5, kBlue, 255}, {3, 10, kRed, 255}}, 0});
    cases.push_back({"webp-lossy", [] { return MakeWebp(32, 16, BgraQuad(32, 16, 255), false); }, 32, 16,
                     Quads(32, 16), 12});
    cases.push_back({"webp-lossless-alpha", [] { return MakeWebp(32, 16, BgraQuad(32, 16, 77), true); }, 32, 16,
                     {{0, 0, kRed, 77}, {20, 4, kGreen, 255}, {20, 12, kWhite, 255}}, 0});
    cases.push_back({"webp-animation-first-frame",
                     [] {
                         Bytes first = MakeWebp(16, 8, BgraQuad(16, 8, 255), true);
                         Bytes second = MakeWebp(16, 8, Bytes(16 * 8 * 4, 0x80), true);
                         return MakeExtendedWebp(32, 16, {}, {}, {},
                                                 {{first, {0, 0, 16, 8}}, {second, {0, 0, 16, 8}}});
                     },
                     32, 16, {{2, 1, kRed, 255}, {12, 6, kWhite, 255}, {24, 12, {0, 0, 0}, 0}}, 0});
    return cases;
}

TEST(Decode, EveryFormatGivesItsSizeAndColours) {
    for (const auto& c : FormatCases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        ASSERT_NE(FindDecoder(bytes), nullptr);
        TImage img = Decode(bytes);
        ASSERT_EQ(img.Width, c.w);
        ASSERT_EQ(img.Height, c.h);
        ASSERT_EQ(img.Pixels.size(), size_t(c.w) * c.h * 3);
        for (const auto& p : c.probes) {
            const Rgb got = PixelAt(img, p.x, p.y);
            EXPECT_TRUE(Near(got, p.colour, c.tolerance))
                << "at " << p.x << "," << p.y << " got " << Show(got) << " want " << Show(p.colour);
            if (p.alpha < 0) {
                EXPECT_FALSE(img.HasAlpha());
            } else {
                ASSERT_TRUE(img.HasAlpha());
                EXPECT_EQ(img.AlphaRow(p.y)[p.x], p.alpha) << "alpha at " << p.x << "," << p.y;
            }
        }
    }
}

TEST(Decode, FormatComesFromContentNotName) {
    const Bytes png = MakePng(3, 2, Rows(3, 2, 3, QuadRgb(3, 2)));
    const auto path = std::filesystem::temp_directory_path() / ("pm-png-named-" + std::to_string(::getpid()) + ".jpg");
    { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), long(png.size())); }
    TImage img;
    int64_t size = 0;
    LoadSource(img, TSourceImage{path, {}}, size);
    std::filesystem::remove(path);
    EXPECT_EQ(size, int64_t(png.size()));
    EXPECT_EQ(img.Width, 3);
    EXPECT_EQ(img.Height, 2);
}

// Stored corners for each EXIF orientation, as the tag defines them: which
// upright corner each stored corner (TL, TR, BL, BR) shows.
struct OrientationCase {
    int orientation;
    std::array<Rgb, 4> stored; // stored TL, TR, BL, BR
};

TEST(Decode, EveryExifOrientationComesOutUpright) {
    // Upright: TL red, TR green, BL blue, BR white, 48 x 32.
    const OrientationCase cases[] = {
        {1, {kRed, kGreen, kBlue, kWhite}}, {2, {kGreen, kRed, kWhite, kBlue}},
        {3, {kWhite, kBlue, kGreen, kRed}}, {4, {kBlue, kWhite, kRed, kGreen}},
        {5, {kRed, kBlue, kGreen, kWhite}}, {6, {kGreen, kWhite, kRed, kBlue}},
        {7, {kWhite, kGreen, kBlue, kRed}}, {8, {kBlue, kRed, kWhite, kGreen}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const bool swap = c.orientation >= 5;
        const int sw = swap ? 32 : 48, sh = swap ? 48 : 32;
        Bytes s = Samples(sw, sh, 3, [&](int x, int y, uint8_t* p) {
            const Rgb col = c.stored[(y >= sh / 2 ? 2 : 0) + (x >= sw / 2 ? 1 : 0)];
            p[0] = col.r, p[1] = col.g, p[2] = col.b;
        });
        JpegOptions o;
        o.exif = OrientationExif(c.orientation);
        TImage img = Decode(MakeJpeg(sw, sh, s, o));
        ASSERT_EQ(img.Width, 48);
        ASSERT_EQ(img.Height, 32);
        for (const auto& p : Quads(48, 32)) EXPECT_TRUE(Near(PixelAt(img, p.x, p.y), p.colour, 8)) << p.x << "," << p.y;
    }
}

// Cameras and editors store the orientation in any integer type; each one is
// read, and a type that is not an integer is ignored.
TEST(Decode, OrientationOfEveryIntegerType) {
    const Bytes s = QuadRgb(16, 8);
    const std::pair<const char*, uint8_t> types[] = {
        {"BYTE", 1}, {"SHORT", 3}, {"LONG", 4}, {"SSHORT", 8}, {"SLONG", 9}, {"ASCII (ignored)", 2}};
    for (const auto& [name, type] : types) {
        SCOPED_TRACE(name);
        JpegOptions o;
        o.exif = OrientationExif(6, type);
        const TImage img = Decode(MakeJpeg(16, 8, s, o));
        const bool turned = type != 2;
        EXPECT_EQ(img.Width, turned ? 8 : 16);
        EXPECT_EQ(img.Height, turned ? 16 : 8);
        // Turned clockwise, the stored bottom left (blue) is the top left.
        EXPECT_TRUE(Near(PixelAt(img, 1, 1), turned ? kBlue : kRed, 8)) << Show(PixelAt(img, 1, 1));
    }
}

TEST(Decode, OrientationFromPngAndWebpExifAndAlphaFollows) {
    // Orientation 8 in a PNG eXIf chunk: stored TL blue, TR red, BL white, BR green (table above).
    const std::array<Rgb, 4> stored = {kBlue, kRed, kWhite, kGreen};
    Bytes s = Samples(4, 6, 4, [&](int x, int y, uint8_t* p) {
        const Rgb col = stored[(y >= 3 ? 2 : 0) + (x >= 2 ? 1 : 0)];
        p[0] = col.r, p[1] = col.g, p[2] = col.b, p[3] = x == 0 && y == 0 ? 9 : 255;
    });
    PngOptions o; o.colorType = PNG_COLOR_TYPE_RGBA; o.exif = OrientationExif(8);
    TImage png = Decode(MakePng(4, 6, Rows(4, 6, 4, s), o));
    ASSERT_EQ(png.Width, 6);
    ASSERT_EQ(png.Height, 4);
    EXPECT_EQ(PixelAt(png, 0, 0), kRed);
    EXPECT_EQ(PixelAt(png, 5, 3), kWhite);
    // Stored TL (alpha 9) shows at the upright bottom left for orientation 8.
    EXPECT_EQ(png.AlphaRow(3)[0], 9);

    Bytes bgra = Samples(4, 6, 4, [&](int x, int y, uint8_t* p) {
        const Rgb col = stored[(y >= 3 ? 2 : 0) + (x >= 2 ? 1 : 0)];
        p[0] = col.b, p[1] = col.g, p[2] = col.r, p[3] = 255;
    });
    TImage webp = Decode(MakeExtendedWebp(4, 6, MakeWebp(4, 6, bgra, true), {}, OrientationExif(8)));
    ASSERT_EQ(webp.Width, 6);
    EXPECT_EQ(PixelAt(webp, 0, 0), kRed);
    EXPECT_EQ(PixelAt(webp, 5, 3), kWhite);
}

// sRGB encoding of linear v/255: 64 -> 137, 128 -> 188, 200 -> 229.
TEST(Decode, EmbeddedProfilesGiveSrgb) {
    const Bytes rgbProfile = LinearProfile(false), greyProfile = LinearProfile(true);
    const Rgb want{137, 188, 229};
    const Bytes rgb = Samples(16, 16, 3, [](int, int, uint8_t* p) { p[0] = 64, p[1] = 128, p[2] = 200; });

    JpegOptions jo; jo.icc = rgbProfile; jo.quality = 100;
    // Split into chunks written in reverse order: reassembly follows the sequence numbers.
    jo.iccChunk = rgbProfile.size() / 3 + 1; jo.reverseIccChunks = true;
    JpegOptions jg; jg.icc = greyProfile; jg.input = JCS_GRAYSCALE; jg.quality = 100;
    PngOptions po; po.icc = rgbProfile;
    TiffOptions to; to.icc = rgbProfile;
    TiffOptions tg; tg.icc = greyProfile; tg.photometric = PHOTOMETRIC_MINISBLACK; tg.spp = 1;
    Bytes webpBgra = Samples(16, 16, 4, [](int, int, uint8_t* p) { p[0] = 200, p[1] = 128, p[2] = 64, p[3] = 255; });
    const Bytes grey = Bytes(16 * 16, 128);

    const std::pair<const char*, std::pair<Bytes, Rgb>> cases[] = {
        {"jpeg", {MakeJpeg(16, 16, rgb, jo), want}},
        {"jpeg-grey", {MakeJpeg(16, 16, grey, jg), {188, 188, 188}}},
        {"png", {MakePng(16, 16, Rows(16, 16, 3, rgb), po), want}},
        {"tiff", {MakeTiff(16, 16, rgb, to), want}},
        {"tiff-grey", {MakeTiff(16, 16, grey, tg), {188, 188, 188}}},
        {"webp", {MakeExtendedWebp(16, 16, MakeWebp(16, 16, webpBgra, true), rgbProfile, {}), want}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        TImage img = Decode(c.first);
        EXPECT_TRUE(Near(PixelAt(img, 8, 8), c.second, 3)) << Show(PixelAt(img, 8, 8));
    }
    // A profile of the wrong colour space is ignored, not applied or fatal.
    JpegOptions wrong; wrong.icc = greyProfile; wrong.quality = 100;
    EXPECT_TRUE(Near(PixelAt(Decode(MakeJpeg(16, 16, rgb, wrong)), 8, 8), {64, 128, 200}, 3));
}

TEST(Decode, CameraFieldsFromEveryContainer) {
    TCameraInfo camera;
    camera.Make = "Testmaker";
    camera.Model = "Model 7";
    camera.DateTimeOriginal = "2024:05:06 07:08:09";
    camera.HasGpsVersion = true;
    camera.GpsLatitudeRef = "S";
    camera.GpsLongitudeRef = "W";
    camera.Latitude = -33.8568;
    camera.Longitude = -151.2153;
    Bytes block = BuildExifBlock(camera);
    ASSERT_GT(block.size(), 6u);
    const Bytes tiffPart(block.begin() + 6, block.end());
    const Bytes rgb = QuadRgb(8, 8);

    JpegOptions jo; jo.exif = tiffPart;
    PngOptions po; po.exif = tiffPart;
    Bytes bgra = BgraQuad(8, 8, 255);
    const std::pair<const char*, Bytes> cases[] = {
        {"jpeg", MakeJpeg(8, 8, rgb, jo)},
        {"png", MakePng(8, 8, Rows(8, 8, 3, rgb), po)},
        {"webp-with-prefix", MakeExtendedWebp(8, 8, MakeWebp(8, 8, bgra, true), {}, block)},
        {"webp", MakeExtendedWebp(8, 8, MakeWebp(8, 8, bgra, true), {}, tiffPart)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const TCameraInfo got = Decode(bytes).Camera;
        EXPECT_EQ(got.Make, camera.Make);
        EXPECT_EQ(got.Model, camera.Model);
        EXPECT_EQ(got.DateTimeOriginal, camera.DateTimeOriginal);
        EXPECT_TRUE(got.HasGpsVersion);
        EXPECT_EQ(got.GpsLatitudeRef, "S");
        EXPECT_EQ(got.GpsLongitudeRef, "W");
        ASSERT_TRUE(got.Latitude && got.Longitude);
        EXPECT_NEAR(*got.Latitude, -33.8568, 1e-4);
        EXPECT_NEAR(*got.Longitude, -151.2153, 1e-4);
    }
    TiffOptions to; to.make = "Tiffmaker";
    EXPECT_EQ(Decode(MakeTiff(8, 8, rgb, to)).Camera.Make, "Tiffmaker");
    EXPECT_TRUE(Decode(MakeJpeg(8, 8, rgb)).Camera.Empty());
}

TEST(Decode, TruncatedFilesFail) {
    for (const auto& c : FormatCases()) {
        const Bytes bytes = c.make();
        for (size_t cut : {size_t(0), size_t(3), size_t(12), size_t(30), bytes.size() / 2}) {
            if (cut >= bytes.size()) continue;
            // libtiff reads a palette image whose colour map is cut off as grey
            // (its own repair of a missing map); the pixels are all there.
            if (std::string(c.name) == "tiff-palette" && cut == bytes.size() / 2) continue;
            ExpectDecodeFails(Bytes(bytes.begin(), bytes.begin() + long(cut)),
                              std::string(c.name) + " cut at " + std::to_string(cut));
        }
    }
}

TEST(Decode, EveryCrasherFailsWithTheDecodeMessage) {
    const std::filesystem::path dir = std::filesystem::path(PM_TEST_DATA) / "crashers";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ExpectDecodeFails(ReadAll(entry.path()), entry.path().filename().string());
        ++count;
    }
    EXPECT_GT(count, 0);
}

TEST(Decode, CorpusFilesDecodeOrFailCleanly) {
    const std::filesystem::path corpus(PM_TEST_CORPUS);
    if (!std::filesystem::exists(corpus)) PM_MISSING("the shared corpus at " << corpus);
    // Only the formats of this layer; the others fail with the decode message for now.
    for (const char* dir : {"jpeg", "png", "bmp", "gif", "tiff", "webp", "bad"}) {
        if (!std::filesystem::exists(corpus / dir)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / dir)) {
            if (!entry.is_regular_file()) continue;
            const Bytes bytes = ReadAll(entry.path());
            try {
                TImage img = Decode(bytes);
                EXPECT_FALSE(img.Empty()) << entry.path();
            } catch (const Error& e) {
                EXPECT_TRUE(test::IsUnreadable(e)) << e.what() << entry.path();
            }
        }
    }
}

} // namespace
} // namespace pm::test
