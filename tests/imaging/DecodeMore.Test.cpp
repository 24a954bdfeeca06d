// HEIC, AVIF, JPEG XL and camera RAW (DNG) through the format dispatch, over
// files made here with the libraries' own encoders (the DNG is written tag by
// tag), so no binary fixture is needed: upright sizes, orientation applied
// exactly once, alpha, camera fields, and truncated files; the modules
// these decoders (and TIFF, WebP, GIF and the watermark's text) live in,
// missing or broken; and WebP and JPEG XL decoded
// straight into the first scaling, against the libraries' own results.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <unistd.h>
#include <zlib.h>
#include <webp/decode.h>

#include "DecodeFixtures.h"
#include "MallocFill.h"
#include "base/Error.h"
#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Scale.h"
#include "imaging/Resize.TextModule.h"
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/codecs/Resize.Decoder.h"

// libx265, the HEVC encoder behind the HEIC fixture, keeps a few buffers until
// the process ends; the leak check of sanitizer builds is not to blame the test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace pm {
namespace {

using Bytes = std::vector<uint8_t>;

// A picture that shows its orientation: left half red, right half blue,
// the right half half-transparent when it has alpha.
Bytes Picture(int w, int h, bool alpha) {
    const int channels = alpha ? 4 : 3;
    Bytes p(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(size_t(y) * w + x) * channels];
            const bool left = x < w / 2;
            px[0] = left ? 220 : 20;
            px[1] = 20;
            px[2] = left ? 20 : 220;
            if (alpha) px[3] = left ? 255 : 128;
        }
    return p;
}

// A big-endian EXIF block (TIFF header and IFD0) with Make and Orientation.
Bytes ExifBlock(const std::string& make, uint16_t orientation) {
    Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
    auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); };
    auto put32 = [&](uint32_t v) { put16(v >> 16); put16(v & 0xFFFF); };
    const uint32_t makeOffset = 8 + 2 + 2 * 12 + 4;
    put16(0x010F); put16(2); put32(uint32_t(make.size() + 1)); put32(makeOffset);
    put16(0x0112); put16(3); put32(1); put16(orientation); put16(0);
    put32(0);
    b.insert(b.end(), make.begin(), make.end());
    b.push_back(0);
    return b;
}

heif_error WriteToBytes(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// HEIC (HEVC) or AVIF (AV1) with irot/imir for the orientation and an EXIF item.
Bytes EncodeHeif(heif_compression_format format, int w, int h, bool alpha, heif_orientation orientation,
                 const Bytes& exif, const Bytes& flat = {}, int nclxPrimaries = 0) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(ctx, format, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    Bytes pixels = Picture(w, h, alpha);
    if (!flat.empty())
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = flat[i % flat.size()];
    const size_t row = size_t(w) * (alpha ? 4 : 3);
    for (int y = 0; y < h; ++y) std::memcpy(plane + size_t(y) * stride, &pixels[y * row], row);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    heif_color_profile_nclx* nclx = nullptr;
    if (nclxPrimaries) {
        nclx = heif_nclx_color_profile_alloc();
        heif_nclx_color_profile_set_color_primaries(nclx, uint16_t(nclxPrimaries));
        heif_nclx_color_profile_set_transfer_characteristics(nclx, heif_transfer_characteristic_IEC_61966_2_1);
        heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
        nclx->full_range_flag = 1;
        options->output_nclx_profile = nclx;
        heif_image_set_nclx_color_profile(image, nclx);
    }
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(ctx, image, encoder, options, &handle).code, heif_error_Ok);
    if (!exif.empty()) heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size()));
    Bytes out;
    heif_writer writer{1, WriteToBytes};
    EXPECT_EQ(heif_context_write(ctx, &writer, &out).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    if (nclx) heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

// JPEG XL with a codestream orientation and a Brotli-compressed Exif box;
// lossless unless lossy (XYB) is asked for, sRGB unless Display P3 is.
Bytes EncodeJxl(int w, int h, bool alpha, JxlOrientation orientation, const Bytes& exif, const Bytes& flat = {},
                bool p3 = false, bool lossy = false) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    EXPECT_EQ(JxlEncoderUseBoxes(enc), JXL_ENC_SUCCESS);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(w);
    info.ysize = uint32_t(h);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.alpha_bits = alpha ? 8 : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    info.orientation = orientation;
    info.uses_original_profile = lossy ? JXL_FALSE : JXL_TRUE;
    EXPECT_EQ(JxlEncoderSetBasicInfo(enc, &info), JXL_ENC_SUCCESS);
    if (alpha) {
        JxlExtraChannelInfo extra;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &extra);
        extra.bits_per_sample = 8;
        EXPECT_EQ(JxlEncoderSetExtraChannelInfo(enc, 0, &extra), JXL_ENC_SUCCESS);
    }
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    if (p3) colour.primaries = JXL_PRIMARIES_P3;
    EXPECT_EQ(JxlEncoderSetColorEncoding(enc, &colour), JXL_ENC_SUCCESS);
    if (!exif.empty()) {
        Bytes box = {0, 0, 0, 0}; // offset of the TIFF header
        box.insert(box.end(), exif.begin(), exif.end());
        EXPECT_EQ(JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_TRUE), JXL_ENC_SUCCESS);
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (lossy) JxlEncoderSetFrameDistance(settings, 0.5f);
    else JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Bytes pixels = Picture(w, h, alpha);
    if (!flat.empty())
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = flat[i % flat.size()];
    EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()), JXL_ENC_SUCCESS);
    JxlEncoderCloseInput(enc);
    Bytes out(4096);
    uint8_t* next = out.data();
    size_t avail = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
        const size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    EXPECT_EQ(status, JXL_ENC_SUCCESS);
    out.resize(size_t(next - out.data()));
    JxlEncoderDestroy(enc);
    return out;
}

// A minimal little-endian TIFF writer for the DNG: entries of one IFD, sorted
// by tag, values bigger than four bytes placed after the IFDs.
struct TTag {
    uint16_t tag, type;
    uint32_t count;
    Bytes value; // little-endian bytes, count * size of type
};

// Byte-wise appends: gcc 12 warns falsely about vector::insert here.
void Append(Bytes& to, const Bytes& from) {
    for (uint8_t v : from) to.push_back(v);
}

Bytes Le16(std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) { b.push_back(uint8_t(x)); b.push_back(uint8_t(x >> 8)); }
    return b;
}
Bytes Le32(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
    return b;
}
TTag Ascii(uint16_t tag, const std::string& s) {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return {tag, 2, uint32_t(v.size()), v};
}
TTag Short(uint16_t tag, std::initializer_list<uint16_t> v) { return {tag, 3, uint32_t(v.size()), Le16(v)}; }
TTag Long(uint16_t tag, std::initializer_list<uint32_t> v) { return {tag, 4, uint32_t(v.size()), Le32(v)}; }
TTag Byte(uint16_t tag, Bytes v) { return {tag, 1, uint32_t(v.size()), v}; }
TTag Rational(uint16_t tag, uint16_t type, std::initializer_list<uint32_t> pairs) {
    return {tag, type, uint32_t(pairs.size() / 2), Le32(pairs)};
}

// Writes ifds[0] as IFD0 and ifds[1] as the GPS IFD; tag 34853 (GPS) and the
// strip offset (273) are filled in here.
Bytes WriteTiff(std::vector<TTag> ifd0, std::vector<TTag> gps, const Bytes& strip) {
    auto ifdSize = [](const std::vector<TTag>& t) { return 2 + 12 * t.size() + 4; };
    auto bigValues = [](const std::vector<TTag>& t) {
        size_t n = 0;
        for (const TTag& e : t)
            if (e.value.size() > 4) n += (e.value.size() + 1) & ~size_t(1);
        return n;
    };
    const uint32_t gpsAt = uint32_t(8 + ifdSize(ifd0));
    const uint32_t dataAt = uint32_t(gpsAt + ifdSize(gps));
    const uint32_t stripAt = uint32_t(dataAt + bigValues(ifd0) + bigValues(gps));
    for (TTag& e : ifd0) {
        if (e.tag == 34853) e.value = Le32({gpsAt});
        if (e.tag == 273) e.value = Le32({stripAt});
    }
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    Bytes data;
    auto writeIfd = [&](const std::vector<TTag>& t) {
        Bytes b = Le16({uint16_t(t.size())});
        for (const TTag& e : t) {
            Bytes entry = Le16({e.tag, e.type});
            const Bytes count = Le32({e.count});
            Append(entry, count);
            if (e.value.size() <= 4) {
                Bytes v = e.value;
                v.resize(4, 0);
                Append(entry, v);
            } else {
                const Bytes at = Le32({uint32_t(dataAt + data.size())});
                Append(entry, at);
                Append(data, e.value);
                if (data.size() % 2) data.push_back(0);
            }
            Append(b, entry);
        }
        const Bytes next = Le32({0});
        Append(b, next);
        Append(out, b);
    };
    writeIfd(ifd0);
    writeIfd(gps);
    Append(out, data);
    Append(out, strip);
    return out;
}

// A 64 x 48 DNG of an RGGB sensor, 16-bit samples stored uncompressed,
// orientation 6. `compression` is the value the file claims.
Bytes MakeDng(uint16_t compression = 1) {
    constexpr uint32_t w = 64, h = 48;
    Bytes strip;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint16_t v = uint16_t(8000 + 300 * x + 200 * y);
            strip.push_back(uint8_t(v));
            strip.push_back(uint8_t(v >> 8));
        }
    std::vector<TTag> ifd0 = {
        Long(254, {0}), Long(256, {w}), Long(257, {h}), Short(258, {16}), Short(259, {compression}), Short(262, {32803}),
        Ascii(271, "Canon"), Ascii(272, "Canon EOS 5D"), Long(273, {0}), Short(274, {6}), Short(277, {1}),
        Long(278, {h}), Long(279, {uint32_t(strip.size())}), Short(284, {1}),
        Ascii(306, "2021:03:04 05:06:07"), Short(33421, {2, 2}), Byte(33422, {0, 1, 1, 2}), Long(34853, {0}),
        Byte(50706, {1, 4, 0, 0}), Ascii(50708, "Canon EOS 5D"), Long(50717, {65535}),
        Rational(50721, 10, {1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}),
        Rational(50728, 5, {1, 1, 1, 1, 1, 1}), Short(50778, {21}),
    };
    std::vector<TTag> gps = {
        Byte(0, {2, 2, 0, 0}), Ascii(1, "N"), Rational(2, 5, {48, 1, 30, 1, 0, 1}), Ascii(3, "W"),
        Rational(4, 5, {2, 1, 15, 1, 36, 1}),
    };
    return WriteTiff(ifd0, gps, strip);
}

TImage Decode(const Bytes& bytes) {
    TImage img;
    DecodeImage(bytes, img);
    return img;
}

struct TRgb { int r, g, b; };
TRgb At(const TImage& img, int x, int y) {
    const uint8_t* p = img.Row(y) + 3 * x;
    return {p[2], p[1], p[0]};
}
bool Reddish(TRgb c) { return c.r > 170 && c.b < 80; }
bool Bluish(TRgb c) { return c.b > 170 && c.r < 80; }

struct TFixture {
    const char* name;
    const char* decoder; // the dispatch row that must take it
    Bytes bytes;
};

std::vector<TFixture> Fixtures() {
    const Bytes exif = ExifBlock("Heifmaker", 6);
    return {
        {"HEIC", "HEIF", EncodeHeif(heif_compression_HEVC, 64, 32, false, heif_orientation_rotate_90_cw, exif)},
        {"AVIF", "HEIF", EncodeHeif(heif_compression_AV1, 64, 32, true, heif_orientation_rotate_90_cw, exif)},
        {"JPEG XL", "JPEG XL", EncodeJxl(64, 32, true, JXL_ORIENT_ROTATE_90_CW, ExifBlock("Jxlmaker", 6))},
        {"DNG", "RAW", MakeDng()},
    };
}

TEST(DecodeMore, EachFormatIsFoundByContentAndComesOutUprightOnce) {
    // Every fixture is stored 64 wide with orientation 6 (turn 90 degrees
    // clockwise) in the container and in its EXIF; upright it is 32 x 64
    // (the DNG 48 x 64). Applying the EXIF value a second time would turn it back.
    const std::map<std::string, std::pair<int, int>> upright = {
        {"HEIC", {32, 64}}, {"AVIF", {32, 64}}, {"JPEG XL", {32, 64}}, {"DNG", {48, 64}}};
    for (const TFixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        const TDecoderEntry* decoder = FindDecoder(f.bytes);
        ASSERT_NE(decoder, nullptr);
        EXPECT_STREQ(decoder->Name, f.decoder);
        TImage img;
        ASSERT_NO_THROW(img = Decode(f.bytes));
        EXPECT_EQ(img.Width, upright.at(f.name).first);
        EXPECT_EQ(img.Height, upright.at(f.name).second);
        if (std::string(f.name) != "DNG") {
            // The stored left half (red) is the top after turning clockwise.
            EXPECT_TRUE(Reddish(At(img, 16, 8)));
            EXPECT_TRUE(Bluish(At(img, 16, 56)));
        }
    }
}

TEST(DecodeMore, AlphaAndCameraFields) {
    const std::vector<TFixture> fixtures = Fixtures();
    const TImage heic = Decode(fixtures[0].bytes);
    EXPECT_FALSE(heic.HasAlpha());
    EXPECT_EQ(heic.Camera.Make, "Heifmaker");
    for (int i : {1, 2}) {
        SCOPED_TRACE(fixtures[i].name);
        const TImage img = Decode(fixtures[i].bytes);
        ASSERT_TRUE(img.HasAlpha());
        EXPECT_EQ(img.AlphaRow(8)[16], 255);
        EXPECT_NEAR(img.AlphaRow(56)[16], 128, 2);
        // Straight colour under the half-transparent alpha.
        EXPECT_TRUE(Bluish(At(img, 16, 56)));
    }
    EXPECT_EQ(Decode(fixtures[2].bytes).Camera.Make, "Jxlmaker");

    const TImage dng = Decode(fixtures[3].bytes);
    // The file's own names; LibRaw would give "EOS 5D", the make taken out.
    EXPECT_EQ(dng.Camera.Make, "Canon");
    EXPECT_EQ(dng.Camera.Model, "Canon EOS 5D");
    EXPECT_EQ(dng.Camera.DateTimeOriginal, "2021:03:04 05:06:07");
    EXPECT_EQ(dng.Camera.GpsLatitudeRef, "N");
    EXPECT_EQ(dng.Camera.GpsLongitudeRef, "W");
    ASSERT_TRUE(dng.Camera.Latitude && dng.Camera.Longitude);
    EXPECT_NEAR(*dng.Camera.Latitude, 48.5, 1e-4);
    EXPECT_NEAR(*dng.Camera.Longitude, -2.26, 1e-4);
    // Developed from the sensor data: not black.
    const TRgb middle = At(dng, 24, 32);
    EXPECT_GT(middle.r + middle.g + middle.b, 60);
}

TEST(DecodeMore, ColourOtherThanSrgbIsConverted) {
    // Display P3 (200, 60, 60) is about sRGB (217, 42, 52): more saturated.
    // Read as if it were sRGB, it would stay near (200, 60, 60). HEIF/AVIF
    // describe it by nclx, JPEG XL by its colour encoding.
    const Bytes p3 = EncodeHeif(heif_compression_AV1, 32, 32, false, heif_orientation_normal, {}, {200, 60, 60},
                                heif_color_primaries_SMPTE_EG_432_1);
    const TRgb got = At(Decode(p3), 16, 16);
    EXPECT_NEAR(got.r, 217, 6);
    EXPECT_NEAR(got.g, 42, 6);
    EXPECT_NEAR(got.b, 52, 6);
    for (bool lossy : {false, true}) {
        SCOPED_TRACE(lossy ? "JPEG XL, XYB" : "JPEG XL, lossless");
        const TRgb jxl = At(Decode(EncodeJxl(32, 32, false, JXL_ORIENT_IDENTITY, {}, {200, 60, 60}, true, lossy)),
                            16, 16);
        EXPECT_NEAR(jxl.r, 217, 6);
        EXPECT_NEAR(jxl.g, 42, 6);
        EXPECT_NEAR(jxl.b, 52, 6);
    }
    const Bytes srgb = EncodeHeif(heif_compression_AV1, 32, 32, false, heif_orientation_normal, {}, {200, 60, 60},
                                  heif_color_primaries_ITU_R_BT_709_5);
    const TRgb plain = At(Decode(srgb), 16, 16);
    EXPECT_NEAR(plain.r, 200, 6);
    EXPECT_NEAR(plain.g, 60, 6);
}

TEST(DecodeMore, RawWhoseSensorDataEndsEarlyDecodesTheSameEveryTime) {
    // Claimed lossless JPEG over plain samples: LibRaw's decoder finds no JPEG
    // and stops without writing a pixel, yet the file decodes. Pixels made of
    // memory it never wrote would follow the heap's fill byte: automatic
    // brightness turns an even field white unless it is zero.
    const Bytes dng = MakeDng(7);
    TImage first, second;
    test::WithMallocFill(0x00, [&] { first = Decode(dng); });
    test::WithMallocFill(0xee, [&] { second = Decode(dng); });
    ASSERT_EQ(first.Width, 48);
    ASSERT_EQ(second.Width, first.Width);
    ASSERT_EQ(second.Height, first.Height);
    EXPECT_TRUE(first.Pixels == second.Pixels);
}

TEST(DecodeMore, TruncatedFilesFailWithTheDecodeMessage) {
    for (const TFixture& f : Fixtures()) {
        // LibRaw reads a DNG that lacks only its very last byte (one sample
        // short by half); two bytes short it fails.
        const size_t last = f.bytes.size() - (std::string(f.name) == "DNG" ? 2 : 1);
        for (size_t cut : {size_t(16), f.bytes.size() / 2, last}) {
            SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(cut));
            try {
                Decode(Bytes(f.bytes.begin(), f.bytes.begin() + std::ptrdiff_t(cut)));
                ADD_FAILURE() << "decoded";
            } catch (const Error& e) {
                EXPECT_TRUE(test::IsUnreadable(e)) << e.what();
            }
        }
    }
}

// ---- the codec modules --------------------------------------------------------

namespace fs = std::filesystem;

class CodecModules : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pm-modules-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        SetModuleFolderForTests({});
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

void WriteText(const fs::path& file, const char* text) { std::ofstream(file, std::ios::binary) << text; }

// A module that is missing, is no module at all, or lacks the entry gives
// every file of its format the decode message, the module named in the
// detail. The signature tests need no module, so the format is still found.
// Without the text module a watermark text gives the font message.
TEST_F(CodecModules, MissingOrBrokenModuleGivesTheDecodeMessage) {
    Dl_info zlib{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> kinds = {
        {"missing", [](const fs::path&) {}},
        {"not a module", [](const fs::path& f) { WriteText(f, "not a module\n"); }},
        {"no entry", [&](const fs::path& f) { fs::copy_file(zlib.dli_fname, f); }},
    };
    Bytes raf(256, 0);
    std::memcpy(raf.data(), "FUJIFILMCCD-RAW ", 16);
    const std::vector<std::pair<Bytes, const char*>> files = {
        {EncodeHeif(heif_compression_HEVC, 16, 16, false, heif_orientation_normal, {}), "photominify-heif.so"},
        {EncodeJxl(16, 16, false, JXL_ORIENT_IDENTITY, {}), "photominify-jxl.so"},
        {raf, "photominify-raw.so"},
        {test::MakeTiff(16, 16, Picture(16, 16, false), {}), "photominify-tiff.so"},
        {test::MakeWebp(16, 16, Bytes(16 * 16 * 4, 200), true), "photominify-webp.so"},
        {test::MakeGif(4, 4, 0, 0, 4, 4, Bytes(16, 0), {{255, 0, 0}, {0, 0, 255}}, -1), "photominify-gif.so"},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        const fs::path folder = dir_ / kind;
        fs::create_directories(folder);
        for (const auto& [bytes, module] : files) make(folder / module);
        make(folder / kTextModuleFile);
        SetModuleFolderForTests(folder);
        for (const auto& [bytes, module] : files) {
            SCOPED_TRACE(module);
            ASSERT_NE(FindDecoder(bytes), nullptr);
            try {
                Decode(bytes);
                ADD_FAILURE() << "decoded";
            } catch (const Error& e) {
                EXPECT_TRUE(test::IsUnreadable(e)) << e.what();
                EXPECT_NE(e.Detail().find(module), std::string::npos) << e.Detail();
            }
        }
        // Without LibRaw's parser a DNG is the TIFF it also is.
        EXPECT_STREQ(FindDecoder(MakeDng())->Name, "TIFF");
        try {
            TTextFont("DejaVu Sans").Measure("Text");
            ADD_FAILURE() << "measured";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), kNoFontMessage);
            EXPECT_NE(e.Detail().find(kTextModuleFile), std::string::npos) << e.Detail();
        }
    }
}

// The modules are found beside the program, never in the current directory.
TEST_F(CodecModules, CurrentDirectoryIsNotSearched) {
    for (const fs::path& folder : {dir_, dir_ / "modules"}) {
        fs::create_directories(folder);
        WriteText(folder / "photominify-heif.so", "not a module\n");
    }
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    TImage img;
    EXPECT_NO_THROW(img = Decode(EncodeHeif(heif_compression_HEVC, 16, 16, false, heif_orientation_normal, {})));
    fs::current_path(before);
    EXPECT_EQ(img.Width, 16);
}

// The memory a decoder claims inside its module is claimed from the core's
// one budget, not from a copy of it: a claim of the core that fits only
// without it waits until it is given back. (Whether it is granted then
// depends on the memory the machine has free at that moment.)
TEST_F(CodecModules, ClaimMadeInAModuleIsTheCoresOwn) {
    const Bytes heic = EncodeHeif(heif_compression_HEVC, 64, 32, false, heif_orientation_normal, {});
    TDecodedImage decoded;
    FindDecoder(heic)->Decode(heic, decoded);
    const uint64_t held = decoded.Claim.Bytes();
    ASSERT_GT(held, 0u);
    const uint64_t capacity = DecodeMemoryCapacity();
    std::atomic<bool> done{false};
    std::thread other([&] {
        TMemoryClaim claim;
        claim.Claim(capacity - held / 2);
        done = true;
    });
    // The claim either returns at once or blocks, whichever comes first.
    while (!done && WaitingMemoryClaims() == 0) std::this_thread::yield();
    EXPECT_FALSE(done.load()) << "the core does not see the module's claim";
    decoded = TDecodedImage{};
    other.join();
}

// Samples that no predictor guesses, so that files are large and lossy
// coding has real work.
Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (uint8_t& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    return out;
}

// Interleaved samples with alpha last into BGR (from RGB when asked) and alpha.
void Split(const uint8_t* s, size_t pixels, int channels, bool rgb, Bytes& bgr, Bytes& alpha) {
    bgr.resize(pixels * 3);
    alpha.resize(channels == 4 ? pixels : 0);
    for (size_t i = 0; i < pixels; ++i, s += channels) {
        bgr[i * 3] = s[rgb ? 2 : 0];
        bgr[i * 3 + 1] = s[1];
        bgr[i * 3 + 2] = s[rgb ? 0 : 2];
        if (channels == 4) alpha[i] = s[3];
    }
}

// The pixels libwebp gives for the whole file in one call.
void WebpAtOnce(const Bytes& file, bool alpha, Bytes& bgr, Bytes& plane) {
    int w = 0, h = 0;
    uint8_t* pixels =
        alpha ? WebPDecodeBGRA(file.data(), file.size(), &w, &h) : WebPDecodeBGR(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    Split(pixels, size_t(w) * size_t(h), alpha ? 4 : 3, false, bgr, plane);
    WebPFree(pixels);
}

// Decoding straight to an edge gives exactly the whole picture brought down
// by ScaleToEdge, and the whole picture is exactly what the library gives in
// one call (lossless JPEG XL: its very samples). The WebP files take libwebp
// several slices of input; the turned ones stream in stored order.
TEST(DecodeMore, WebpAndJxlDecodedToAnEdgeAreExact) {
    const int w = 320, h = 240;
    const size_t pixels = size_t(w) * h;
    Bytes bgra = Noise(pixels * 4, 7), opaque = bgra;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    const Bytes rgb = Noise(pixels * 3, 11), rgba = Noise(pixels * 4, 13);

    struct TCase {
        std::string name;
        Bytes file;
        Bytes bgr, alpha; // the whole picture; empty: not checked
    };
    std::vector<TCase> cases;
    TCase c;
    // libwebp's lossless coding keeps the alpha, not the colour under alpha 0.
    c = {"webp lossless alpha", test::MakeWebp(w, h, bgra, true), {}, {}};
    WebpAtOnce(c.file, true, c.bgr, c.alpha);
    cases.push_back(c);
    c = {"webp lossy", test::MakeWebp(w, h, opaque, false), {}, {}};
    WebpAtOnce(c.file, false, c.bgr, c.alpha);
    cases.push_back(c);
    c = {"webp lossy alpha", test::MakeWebp(w, h, bgra, false), {}, {}};
    WebpAtOnce(c.file, true, c.bgr, c.alpha);
    cases.push_back(c);
    cases.push_back({"webp lossy exif 6",
                     test::MakeExtendedWebp(w, h, test::MakeWebp(w, h, opaque, false), {}, test::OrientationExif(6)),
                     {},
                     {}});
    cases.push_back({"webp lossless exif 5",
                     test::MakeExtendedWebp(w, h, test::MakeWebp(w, h, bgra, true), {}, test::OrientationExif(5)),
                     {},
                     {}});
    c = {"jxl lossless", EncodeJxl(w, h, false, JXL_ORIENT_IDENTITY, {}, rgb), {}, {}};
    Split(rgb.data(), pixels, 3, true, c.bgr, c.alpha);
    cases.push_back(c);
    c = {"jxl lossless alpha", EncodeJxl(w, h, true, JXL_ORIENT_IDENTITY, {}, rgba), {}, {}};
    Split(rgba.data(), pixels, 4, true, c.bgr, c.alpha);
    cases.push_back(c);
    cases.push_back({"jxl lossy", EncodeJxl(w, h, false, JXL_ORIENT_IDENTITY, {}, rgb, false, true), {}, {}});
    cases.push_back(
        {"jxl lossy turned", EncodeJxl(w, h, true, JXL_ORIENT_ROTATE_90_CCW, {}, rgba, false, true), {}, {}});

    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        TImage whole;
        ASSERT_NO_THROW(DecodeImage(t.file, whole));
        if (!t.bgr.empty()) {
            EXPECT_TRUE(whole.Pixels == t.bgr);
            EXPECT_TRUE(whole.Alpha == t.alpha);
        }
        test::ExpectEdgeDecodesMatchWhole(t.file, whole);
        if (t.name.rfind("webp", 0) != 0) continue;
        // Cut off in the image data: the rows so far have gone on, then the decode fails.
        for (size_t cut : {t.file.size() / 2, t.file.size() - 1})
            for (int32_t edge : {0, 64}) {
                SCOPED_TRACE("cut at " + std::to_string(cut) + ", edge " + std::to_string(edge));
                TImage img;
                try {
                    DecodeImage(Bytes(t.file.begin(), t.file.begin() + std::ptrdiff_t(cut)), img, edge);
                    ADD_FAILURE() << "decoded";
                } catch (const Error& e) {
                    EXPECT_TRUE(test::IsUnreadable(e)) << e.what();
                }
            }
    }
}

// A decoder whose library holds copies of its own claims what its sink will
// hold beside the library's share: the whole picture for the whole-picture
// decode, only what the sink says when it streams. A decoder that ignored
// the sink would claim the whole picture while scaling by rows. No decoder
// asks for more rows at once than it named for its claim.
TEST(DecodeMore, ClaimsFollowWhatTheSinkHolds) {
    class TClaimSeen final : public TRowSink {
    public:
        explicit TClaimSeen(bool whole) : whole_(whole) {}
        void Begin(TDecodedImage& header, bool alpha) override {
            claimed = header.Claim.Bytes();
            width = header.Width;
            height = header.Height;
            stride = header.Stride();
            alpha_ = alpha;
            header.Claim.Release();
        }
        TRowRoom Room(int32_t, int32_t count) override {
            mostRows = std::max(mostRows, count);
            samples_.assign(stride * size_t(count), 0);
            alphaPlane_.assign(size_t(width) * size_t(count), 0);
            return {samples_.data(), alpha_ ? alphaPlane_.data() : nullptr};
        }
        void Done(int32_t, int32_t) override {}
        void Trailer(TDecodedImage&) override {}
        uint64_t HeldBytes(int64_t w, int64_t h, int32_t rows) const override {
            claimedRows = rows;
            TDecodedImage unused;
            return whole_ ? TCollectRows(unused).HeldBytes(w, h, rows) : 0;
        }
        uint64_t claimed = 0;
        int32_t width = 0, height = 0, mostRows = 0;
        mutable int32_t claimedRows = 0;
        size_t stride = 0;

    private:
        bool whole_, alpha_ = false;
        std::vector<uint8_t> samples_, alphaPlane_;
    };
    std::vector<TFixture> cases = Fixtures();
    test::JpegOptions progressive;
    progressive.progressive = true;
    cases.push_back({"progressive JPEG", "JPEG", test::MakeJpeg(48, 40, Noise(48 * 40 * 3, 5), progressive)});
    cases.push_back({"WebP", "WebP", test::MakeWebp(48, 40, Noise(48 * 40 * 4, 6), false)});
    for (const TFixture& f : cases) {
        SCOPED_TRACE(f.name);
        const TDecoderEntry* decoder = FindDecoder(f.bytes);
        ASSERT_NE(decoder, nullptr);
        ASSERT_NE(decoder->Stream, nullptr);
        TClaimSeen whole(true), streamed(false);
        decoder->Stream(f.bytes, whole);
        decoder->Stream(f.bytes, streamed);
        ASSERT_GT(streamed.claimed, 0u) << "no claim for the library";
        EXPECT_EQ(whole.claimed - streamed.claimed, whole.HeldBytes(whole.width, whole.height, whole.claimedRows));
        EXPECT_GT(streamed.mostRows, 0);
        EXPECT_LE(streamed.mostRows, streamed.claimedRows);
    }
}

} // namespace
} // namespace pm
