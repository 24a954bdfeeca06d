// One source to one finished copy: the choice of JPEG or PNG, sizes, the
// size limit, camera fields, the thumbnail, cancellation and the messages.
#include <atomic>
#include <cerrno>
#include <filesystem>

#include <zlib.h>

#include "DecodeFixtures.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "imaging/Resize.ExifWrite.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Scale.h"
#include "base/Error.h"
#include "platform/SystemError.h"

namespace pm::test {
namespace {

TResizeProfile Profile(int32_t edge, int32_t quality = 85) {
    TResizeProfile p;
    p.Name = "Test";
    p.Edge = edge;
    p.Quality = quality;
    return p;
}

TSourceImage Clipboard(Bytes bytes) { return TSourceImage{{}, std::move(bytes)}; }

struct Result {
    Bytes output;
    TEncodedImage encoded;
};

Result Process(const TSourceImage& source, const TResizeProfile& profile, const TCancelTest& cancel = {}) {
    Result r;
    ProcessImage(source, profile, r.output, r.encoded, cancel);
    return r;
}

std::string FailureOf(const TSourceImage& source, const TResizeProfile& profile, const TCancelTest& cancel = {},
                      TEncodedImage* encoded = nullptr) {
    Bytes out;
    TEncodedImage e;
    try {
        ProcessImage(source, profile, out, e, cancel);
    } catch (const Error& err) {
        if (encoded) *encoded = e;
        return err.what();
    }
    return "no failure";
}

TImage DecodeCopy(const Bytes& bytes) {
    TImage img;
    DecodeImage(bytes, img);
    return img;
}

// Texture that survives JPEG so that file sizes depend on the pixel count.
Bytes Noise(int w, int h, int channels) {
    uint32_t state = 12345;
    return Samples(w, h, channels, [&](int, int, uint8_t* p) {
        for (int i = 0; i < channels; ++i) {
            state = state * 1664525u + 1013904223u;
            p[i] = uint8_t(state >> 24);
        }
    });
}

Bytes RgbaPng(int w, int h, uint8_t firstAlpha) {
    Bytes s = Noise(w, h, 4);
    for (size_t i = 3; i < s.size(); i += 4) s[i] = 255;
    s[3] = firstAlpha;
    PngOptions o;
    o.colorType = PNG_COLOR_TYPE_RGBA;
    return MakePng(w, h, Rows(w, h, 4, s), o);
}

// The PNG with an eXIf chunk moved behind the image data (just before IEND).
Bytes WithLateExif(Bytes png, const Bytes& exif) {
    Bytes chunk = {uint8_t(exif.size() >> 24), uint8_t(exif.size() >> 16), uint8_t(exif.size() >> 8),
                   uint8_t(exif.size()), 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    const uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
    for (int k = 3; k >= 0; --k) chunk.push_back(uint8_t(crc >> (8 * k)));
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    return png;
}

} // namespace

// Decoding straight to an edge gives exactly the whole picture, turned, then
// brought down by ScaleToEdge: for every layout the decoders stream, with and
// without colour profile and alpha, in every orientation that matters.
TEST(Process, ScaledDecodeEqualsDecodeThenScale) {
    struct Case { std::string name; Bytes file; };
    std::vector<Case> cases;
    const int w = 203, h = 131;
    for (int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        JpegOptions o;
        o.exif = OrientationExif(orientation);
        cases.push_back({"jpeg o" + std::to_string(orientation), MakeJpeg(w, h, Noise(w, h, 3), o)});
        PngOptions p;
        p.colorType = PNG_COLOR_TYPE_RGBA;
        p.exif = OrientationExif(orientation);
        cases.push_back({"png rgba o" + std::to_string(orientation), MakePng(w, h, Rows(w, h, 4, Noise(w, h, 4)), p)});
    }
    {
        JpegOptions o;
        o.input = JCS_GRAYSCALE;
        o.icc = LinearProfile(true);
        cases.push_back({"jpeg grey with profile", MakeJpeg(w, h, Noise(w, h, 1), o)});
        o = {};
        o.icc = LinearProfile(false);
        o.progressive = true;
        o.exif = OrientationExif(6);
        cases.push_back({"jpeg progressive with profile", MakeJpeg(w, h, Noise(w, h, 3), o)});
        o = {};
        o.input = JCS_CMYK;
        o.stored = JCS_YCCK;
        cases.push_back({"jpeg ycck", MakeJpeg(w, h, Noise(w, h, 4), o)});
    }
    {
        PngOptions p;
        p.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        cases.push_back({"png grey alpha", MakePng(w, h, Rows(w, h, 2, Noise(w, h, 2)), p)});
        p = {};
        p.colorType = PNG_COLOR_TYPE_RGB;
        p.icc = LinearProfile(false);
        cases.push_back({"png rgb with profile", MakePng(w, h, Rows(w, h, 3, Noise(w, h, 3)), p)});
        p = {};
        p.colorType = PNG_COLOR_TYPE_RGBA;
        p.interlace = true;
        p.exif = OrientationExif(5);
        cases.push_back({"png interlaced", MakePng(w, h, Rows(w, h, 4, Noise(w, h, 4)), p)});
        p = {};
        p.colorType = PNG_COLOR_TYPE_GRAY;
        cases.push_back({"png late exif", WithLateExif(MakePng(w, h, Rows(w, h, 1, Noise(w, h, 1)), p), OrientationExif(6))});
    }
    {
        TiffOptions t;
        t.orientation = 6;
        t.make = "Tiffmaker";
        cases.push_back({"tiff strips", MakeTiff(w, h, Noise(w, h, 3), t)});
        ASSERT_EQ(cases[cases.size() - 2].name, "png late exif");
        t = {};
        t.tiled = true;
        t.spp = 4;
        t.extra = EXTRASAMPLE_UNASSALPHA;
        t.compression = COMPRESSION_LZW;
        t.orientation = 3;
        cases.push_back({"tiff tiles with alpha", MakeTiff(w, h, Noise(w, h, 4), t)});
        t = {};
        t.photometric = PHOTOMETRIC_MINISBLACK;
        t.spp = 1;
        t.icc = LinearProfile(true);
        cases.push_back({"tiff grey with profile", MakeTiff(w, h, Noise(w, h, 1), t)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImage whole;
        DecodeImage(c.file, whole);
        ExpectEdgeDecodesMatchWhole(c.file, whole);
    }
    TImage late;
    DecodeImage(cases[cases.size() - 4].file, late, 64);
    EXPECT_EQ(late.Height, 64) << "an EXIF block behind the image data still turns the picture";
}

namespace {

TEST(Process, SizesOfTheCopy) {
    struct Case { const char* name; int w, h, edge, wantW, wantH; };
    const Case cases[] = {
        {"landscape 6000 x 4000 to 2048", 6000, 4000, 2048, 2048, 1365},
        {"never below one pixel", 10, 5000, 64, 1, 64},
        {"never enlarged", 1000, 800, 2048, 1000, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = MakeJpeg(c.w, c.h, Samples(c.w, c.h, 3, [](int x, int y, uint8_t* p) {
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 128; }));
        Result r = Process(Clipboard(jpeg), Profile(c.edge, 90));
        EXPECT_EQ(r.encoded.W, c.wantW);
        EXPECT_EQ(r.encoded.H, c.wantH);
        EXPECT_EQ(r.encoded.Ext, ".jpg");
        EXPECT_EQ(r.encoded.Quality, 90);
        EXPECT_EQ(r.encoded.OriginalSize, int64_t(jpeg.size()));
        const TImage copy = DecodeCopy(r.output);
        EXPECT_EQ(copy.Width, c.wantW);
        EXPECT_EQ(copy.Height, c.wantH);
        // The thumbnail is a PNG of the copy within 200 x 200.
        const TImage thumb = DecodeCopy(r.encoded.Thumb);
        ASSERT_TRUE(IsPng(r.encoded.Thumb));
        EXPECT_EQ(std::max(thumb.Width, thumb.Height), std::min(200, std::max(c.wantW, c.wantH)));
    }
}

TEST(Process, UprightSizeFromTheExifOrientation) {
    JpegOptions o;
    o.exif = OrientationExif(6);
    Result r = Process(Clipboard(MakeJpeg(40, 30, Noise(40, 30, 3), o)), Profile(2048));
    EXPECT_EQ(r.encoded.W, 30);
    EXPECT_EQ(r.encoded.H, 40);
}

TEST(Process, RealTransparencyDecidesPngOrJpeg) {
    // An opaque alpha plane is dropped: a JPEG copy at the profile's quality.
    TResizeProfile profile = Profile(2048, 77);
    profile.Sharpen = true;
    Result opaque = Process(Clipboard(RgbaPng(32, 24, 255)), profile);
    EXPECT_EQ(opaque.encoded.Ext, ".jpg");
    EXPECT_EQ(opaque.encoded.Quality, 77);
    EXPECT_TRUE(IsJpeg(opaque.output));
    // The JPEG copy is sharpened when the profile says so.
    EXPECT_NE(opaque.output, Process(Clipboard(RgbaPng(32, 24, 255)), Profile(2048, 77)).output);

    // One pixel short of opaque, even by a single step: a PNG copy, quality 0,
    // pixels unsharpened.
    for (const uint8_t firstAlpha : {uint8_t(128), uint8_t(254)}) {
        SCOPED_TRACE(int(firstAlpha));
        const Bytes source = RgbaPng(32, 24, firstAlpha);
        Result half = Process(Clipboard(source), profile);
        EXPECT_EQ(half.encoded.Ext, ".png");
        EXPECT_EQ(half.encoded.Quality, 0);
        ASSERT_TRUE(IsPng(half.output));
        const TImage copy = DecodeCopy(half.output), original = DecodeCopy(source);
        EXPECT_EQ(copy.Pixels, original.Pixels);
        EXPECT_EQ(copy.Alpha, original.Alpha);
    }
}

TEST(Process, CameraFieldsOnlyWhenKept) {
    TCameraInfo camera;
    camera.Make = "Testmaker";
    camera.Model = "M1";
    const Bytes block = BuildExifBlock(camera);
    JpegOptions o;
    o.exif.assign(block.begin() + 6, block.end());
    const Bytes jpeg = MakeJpeg(16, 16, Noise(16, 16, 3), o);
    TResizeProfile keep = Profile(2048);
    keep.KeepExif = true;
    EXPECT_EQ(DecodeCopy(Process(Clipboard(jpeg), keep).output).Camera.Make, "Testmaker");
    EXPECT_TRUE(DecodeCopy(Process(Clipboard(jpeg), Profile(2048)).output).Camera.Empty());
}

// With a thread for the scaling, a copy without limit, sharpening or stamp is
// encoded from the scaled rows while the decoder runs; it must be the very
// copy of the trial, also where the rows come turned, the camera fields come
// only behind the image data, or an alpha plane turns out opaque.
TEST(Process, CopyEncodedWhileDecodingIsTheTrialsCopy) {
    TCameraInfo camera;
    camera.Make = "Testmaker";
    camera.Model = "M1";
    camera.Latitude = 52.5;
    camera.Longitude = -13.25;
    camera.HasGpsVersion = true;
    camera.GpsLatitudeRef = "N";
    camera.GpsLongitudeRef = "W";
    const Bytes block = BuildExifBlock(camera);
    const Bytes tiff(block.begin() + 6, block.end());
    const int w = 301, h = 203;
    std::vector<std::pair<std::string, Bytes>> sources;
    for (int orientation : {1, 2, 3, 6}) {
        JpegOptions o;
        o.exif = orientation == 1 ? tiff : OrientationExif(orientation);
        sources.push_back({"jpeg o" + std::to_string(orientation), MakeJpeg(w, h, Noise(w, h, 3), o)});
    }
    PngOptions p;
    p.colorType = PNG_COLOR_TYPE_RGB;
    sources.push_back({"png, camera behind the rows", WithLateExif(MakePng(w, h, Rows(w, h, 3, Noise(w, h, 3)), p), tiff)});
    Bytes opaque = Noise(w, h, 4);
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    p.colorType = PNG_COLOR_TYPE_RGBA;
    sources.push_back({"png, opaque alpha", MakePng(w, h, Rows(w, h, 4, opaque), p)});
    for (const auto& [name, file] : sources) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(name + (keep ? ", camera kept" : ""));
            TResizeProfile profile = Profile(150, 90);
            profile.KeepExif = keep;
            profile.KeepGPS = keep;
            SetMaxThreads(1);
            const Result alone = Process(Clipboard(file), profile);
            SetMaxThreads(4);
            const Result beside = Process(Clipboard(file), profile);
            SetMaxThreads(0);
            EXPECT_EQ(alone.output, beside.output);
            EXPECT_EQ(alone.encoded.Quality, beside.encoded.Quality);
            EXPECT_EQ(alone.encoded.W, beside.encoded.W);
            EXPECT_EQ(alone.encoded.Thumb, beside.encoded.Thumb);
        }
    }
}

// Phones write latitude and longitude without a GPS version; the position
// reaches the copy all the same (with version 2.2.0.0), but only when both
// reference letters are there and valid.
TEST(Process, PhoneGpsReachesTheCopy) {
    struct Case { const char* name; const char* latRef; const char* lonRef; bool kept; };
    const Case cases[] = {
        {"phone, north east", "N", "E", true},
        {"phone, south west", "S", "W", true},
        {"no longitude reference", "N", "", false},
        {"invalid latitude reference", "X", "E", false},
    };
    TResizeProfile profile = Profile(2048);
    profile.KeepExif = true;
    profile.KeepGPS = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegOptions o;
        o.exif = PhoneGpsExif(c.latRef, 52.5, c.lonRef, 13.25);
        const Bytes jpeg = MakeJpeg(16, 16, Noise(16, 16, 3), o);
        EXPECT_FALSE(DecodeCopy(jpeg).Camera.HasGpsVersion);
        const TCameraInfo copy = DecodeCopy(Process(Clipboard(jpeg), profile).output).Camera;
        EXPECT_EQ(copy.HasGpsVersion, c.kept);
        ASSERT_EQ(copy.Latitude.has_value(), c.kept);
        if (!c.kept) continue;
        const double sign = std::string(c.latRef) == "S" ? -1 : 1;
        EXPECT_NEAR(*copy.Latitude, sign * 52.5, 1e-3);
        EXPECT_NEAR(*copy.Longitude, (std::string(c.lonRef) == "W" ? -1 : 1) * 13.25, 1e-3);
        EXPECT_EQ(copy.GpsLatitudeRef, sign < 0 ? "S" : "N");
    }
    // Without KeepGPS the same phone photo gives no position.
    profile.KeepGPS = false;
    JpegOptions o;
    o.exif = PhoneGpsExif("N", 52.5, "E", 13.25);
    EXPECT_FALSE(DecodeCopy(Process(Clipboard(MakeJpeg(16, 16, Noise(16, 16, 3), o)), profile).output)
                     .Camera.Latitude.has_value());
}

TEST(Process, SizeLimitLowersQualityThenSize) {
    const Bytes jpeg = MakeJpeg(800, 600, Noise(800, 600, 3));
    TResizeProfile profile = Profile(2048, 90);
    profile.LimitKB = 60;
    Result r = Process(Clipboard(jpeg), profile);
    EXPECT_LE(r.output.size(), 60u * 1024);
    EXPECT_LT(r.encoded.W, 800);
    EXPECT_NEAR(double(r.encoded.W) / r.encoded.H, 800.0 / 600.0, 0.01);
    EXPECT_GE(r.encoded.Quality, 70);
    EXPECT_EQ(DecodeCopy(r.output).Width, r.encoded.W);

    // 64 x 64 noise stays above 1 KB at quality 70, and edge 64 is the last trial.
    profile.LimitKB = 1;
    EXPECT_EQ(FailureOf(Clipboard(MakeJpeg(64, 64, Noise(64, 64, 3))), profile),
              "Das Größenlimit ist nicht erreichbar.");
}

TEST(Process, Messages) {
    const auto dir = std::filesystem::temp_directory_path() / ("pm-process-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "Foto.jpg"); }
    const Bytes corrupt = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    { std::ofstream(dir / "Kaputt.png", std::ios::binary).write("\x89PNG\r\n\x1a\n\0\0", 10); }
    const std::string decode = kDecodeFailedMessage, noPicture = kNotAnImageMessage;
    const std::pair<TSourceImage, std::string> cases[] = {
        // Rejected by name before any open: the folder does not exist.
        {{dir / "fehlt" / "Foto.txt", {}}, "Nicht unterstütztes Bildformat."},
        {{dir / "Foto.jpg.txt", {}}, "Nicht unterstütztes Bildformat."},
        {{dir / "Foto.jpg", {}}, noPicture},
        {{dir / "Kaputt.png", {}}, decode},
        {{dir / "fehlt.jpg", {}}, platform::SystemErrorText(ENOENT)},
        {Clipboard(corrupt), decode},
        {Clipboard({}), noPicture},
    };
    for (const auto& [source, message] : cases) EXPECT_EQ(FailureOf(source, Profile(2048)), message) << source.Path;
    std::filesystem::remove_all(dir);
}

TEST(Process, CancelAtTheFixedPoints) {
    const Bytes jpeg = MakeJpeg(64, 48, Noise(64, 48, 3));
    // The first test runs before the decode, the second right after it.
    for (int cancelAt : {1, 2, 3}) {
        SCOPED_TRACE(cancelAt);
        std::atomic<int> calls{0};
        TEncodedImage encoded;
        EXPECT_EQ(FailureOf(Clipboard(jpeg), Profile(2048), [&] { return ++calls >= cancelAt; }, &encoded),
                  "Abgebrochen");
        EXPECT_EQ(encoded.OriginalSize, cancelAt == 1 ? 0 : int64_t(jpeg.size()));
        EXPECT_EQ(calls.load(), cancelAt);
    }
}

TEST(Process, LabelText) {
    EXPECT_EQ((TSourceImage{"/home/anna/Bilder/Urlaub 1.JPG", {}}).LabelText(), "Urlaub 1.JPG");
    EXPECT_EQ((TSourceImage{"Foto.png", {}}).LabelText(), "Foto.png");
    EXPECT_EQ(Clipboard({1, 2}).LabelText(), "Screenshot.bmp");
}

} // namespace
} // namespace pm::test
