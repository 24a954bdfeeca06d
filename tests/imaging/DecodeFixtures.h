#pragma once
// Small encoded images made in the test with the real libraries, so that the
// decoders are checked against files of known content. Test code: a library
// failure aborts through gtest, nothing here is hardened.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include "imaging/Resize.Image.h"
#include "imaging/Resize.Scale.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "imaging/Unreadable.h"

namespace pm::test {

using Bytes = std::vector<uint8_t>;


struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline Rgb PixelAt(const TImage& img, int x, int y) {
    const uint8_t* p = img.Row(y) + size_t(x) * 3;
    return {p[2], p[1], p[0]};
}

inline bool Near(Rgb a, Rgb b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

inline std::string Show(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Interleaved samples of `channels` per pixel, made by fn(x, y, sample*).
using SampleFn = std::function<void(int x, int y, uint8_t* px)>;

inline Bytes Samples(int w, int h, int channels, const SampleFn& fn) {
    Bytes s(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fn(x, y, &s[(size_t(y) * w + x) * channels]);
    return s;
}

struct JpegOptions {
    J_COLOR_SPACE input = JCS_RGB; // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    J_COLOR_SPACE stored = JCS_UNKNOWN; // e.g. JCS_YCCK; default for the input
    int quality = 95;
    bool progressive = false;
    Bytes exif;                 // APP1 payload without the "Exif\0\0" prefix
    Bytes icc;                  // profile, written as APP2 chunks
    size_t iccChunk = 60000;    // bytes of profile per APP2 chunk
    bool reverseIccChunks = false;
};

inline Bytes MakeJpeg(int w, int h, const Bytes& samples, const JpegOptions& o = {}) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = o.input == JCS_GRAYSCALE ? 1 : o.input == JCS_CMYK ? 4 : 3;
    c.in_color_space = o.input;
    jpeg_set_defaults(&c);
    if (o.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, o.stored);
    jpeg_set_quality(&c, o.quality, TRUE);
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (o.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!o.exif.empty()) {
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), o.exif.begin(), o.exif.end());
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    }
    if (!o.icc.empty()) {
        const size_t count = (o.icc.size() + o.iccChunk - 1) / o.iccChunk;
        for (size_t k = 0; k < count; ++k) {
            const size_t i = o.reverseIccChunks ? count - 1 - k : k;
            Bytes app2(12);
            std::memcpy(app2.data(), "ICC_PROFILE\0", 12);
            app2.push_back(uint8_t(i + 1));
            app2.push_back(uint8_t(count));
            const size_t end = std::min(o.icc.size(), (i + 1) * o.iccChunk);
            app2.insert(app2.end(), o.icc.begin() + long(i * o.iccChunk), o.icc.begin() + long(end));
            jpeg_write_marker(&c, JPEG_APP0 + 2, app2.data(), unsigned(app2.size()));
        }
    }
    const size_t stride = size_t(w) * c.input_components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(samples.data()) + c.next_scanline * stride;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// A little-endian TIFF structure with IFD0 holding only the orientation tag,
// stored in the given EXIF type (3 SHORT; 1 BYTE, 4 LONG, 8 SSHORT, 9 SLONG
// put the small value in the same first byte).
inline Bytes OrientationExif(int orientation, uint8_t type = 3) {
    return {'I', 'I', 42, 0, 8, 0, 0, 0,           // header, IFD0 at 8
            1, 0,                                  // one entry
            0x12, 0x01, type, 0, 1, 0, 0, 0,       // 0x0112, one value
            uint8_t(orientation), 0, 0, 0,         // value
            0, 0, 0, 0};                           // no next IFD
}

// A little-endian TIFF structure as phones write it: a GPS directory with
// latitude and longitude and their reference letters, but no GPSVersionID.
// An empty reference leaves that tag out.
inline Bytes PhoneGpsExif(const char* latRef, double lat, const char* lonRef, double lon) {
    struct Tag { uint16_t id, type; uint32_t count; Bytes value; };
    auto rationals = [](double deg) {
        Bytes b;
        const uint32_t parts[6] = {uint32_t(deg), 1, uint32_t((deg - uint32_t(deg)) * 60 * 10000), 10000, 0, 1};
        for (uint32_t v : parts) for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    std::vector<Tag> gps;
    if (*latRef) gps.push_back({1, 2, 2, {uint8_t(latRef[0]), 0, 0, 0}});
    gps.push_back({2, 5, 3, rationals(lat)});
    if (*lonRef) gps.push_back({3, 2, 2, {uint8_t(lonRef[0]), 0, 0, 0}});
    gps.push_back({4, 5, 3, rationals(lon)});
    auto put16 = [](Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](Bytes& b, uint32_t v) { put16(b, v & 0xFFFF); put16(b, v >> 16); };
    // Header, IFD0 at 8 with one entry (the GPS pointer), GPS IFD at 26.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    put16(b, 1);
    put16(b, 0x8825); put16(b, 4); put32(b, 1); put32(b, 26);
    put32(b, 0);
    const uint32_t gpsAt = 26, dataAt = gpsAt + 2 + 12 * uint32_t(gps.size()) + 4;
    Bytes data;
    put16(b, uint32_t(gps.size()));
    for (const Tag& t : gps) {
        put16(b, t.id); put16(b, t.type); put32(b, t.count);
        if (t.value.size() <= 4) {
            b.insert(b.end(), t.value.begin(), t.value.end());
        } else {
            put32(b, dataAt + uint32_t(data.size()));
            data.insert(data.end(), t.value.begin(), t.value.end());
        }
    }
    put32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct PngOptions {
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlace = false;
    std::vector<png_color> palette;
    Bytes trnsIndex;          // tRNS alpha per palette entry
    int trnsGray = -1;        // tRNS grey value
    Bytes icc;
    Bytes exif;
};

inline void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// rows: packed as libpng expects for colorType/bitDepth (big-endian 16-bit).
inline Bytes MakePng(int w, int h, const std::vector<Bytes>& rows, const PngOptions& o = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), o.bitDepth, o.colorType,
                 o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!o.palette.empty()) png_set_PLTE(png, info, o.palette.data(), int(o.palette.size()));
    if (!o.trnsIndex.empty()) png_set_tRNS(png, info, o.trnsIndex.data(), int(o.trnsIndex.size()), nullptr);
    if (o.trnsGray >= 0) {
        png_color_16 c{};
        c.gray = png_uint_16(o.trnsGray);
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    if (!o.icc.empty()) png_set_iCCP(png, info, "test", 0, o.icc.data(), png_uint_32(o.icc.size()));
    if (!o.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(o.exif.size()), const_cast<png_bytep>(o.exif.data()));
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Rows of 8-bit samples for MakePng from interleaved samples.
inline std::vector<Bytes> Rows(int w, int h, int channels, const Bytes& s) {
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y)
        rows.emplace_back(s.begin() + long(size_t(y) * w * channels), s.begin() + long(size_t(y + 1) * w * channels));
    return rows;
}

inline Bytes ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct TiffOptions {
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t spp = 3;
    uint16_t bps = 8;
    uint16_t extra = 0;        // EXTRASAMPLE_* for the last sample, 0 = none
    uint16_t compression = COMPRESSION_NONE;
    uint16_t orientation = 1;
    bool tiled = false;
    Bytes icc;
    std::vector<uint16_t> colormap; // 3 * 2^bps entries for palette images
    std::string make;
};

// samples: interleaved, bps 8 or 16 (native-endian 16-bit words as bytes).
inline Bytes MakeTiff(int w, int h, const Bytes& samples, const TiffOptions& o) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("pm-decode-" + std::to_string(::getpid()) + ".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, o.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, o.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    if (o.extra) {
        uint16_t types[1] = {o.extra};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (!o.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(o.icc.size()), o.icc.data());
    if (!o.colormap.empty()) {
        const size_t n = o.colormap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, o.colormap.data(), o.colormap.data() + n, o.colormap.data() + 2 * n);
    }
    if (!o.make.empty()) TIFFSetField(t, TIFFTAG_MAKE, o.make.c_str());
    const size_t pixelBytes = size_t(o.spp) * o.bps / 8;
    const size_t rowBytes = (size_t(w) * o.spp * o.bps + 7) / 8;
    if (o.tiled) {
        const uint32_t tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, th);
        Bytes tile(size_t(tw) * th * pixelBytes);
        for (uint32_t ty = 0; ty < uint32_t(h); ty += th)
            for (uint32_t tx = 0; tx < uint32_t(w); tx += tw) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < th && ty + y < uint32_t(h); ++y)
                    for (uint32_t x = 0; x < tw && tx + x < uint32_t(w); ++x)
                        std::memcpy(&tile[(y * tw + x) * pixelBytes],
                                    &samples[(ty + y) * rowBytes + (tx + x) * pixelBytes], pixelBytes);
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
        for (int y = 0; y < h; ++y)
            TIFFWriteScanline(t, const_cast<uint8_t*>(&samples[size_t(y) * rowBytes]), uint32_t(y), 0);
    }
    TIFFClose(t);
    Bytes bytes = ReadAll(path);
    std::filesystem::remove(path);
    return bytes;
}

inline int GifWrite(GifFileType* g, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(g->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A GIF with a logical screen sw x sh and one frame at (left, top) of fw x fh
// indices into palette; transparent < 0 means none.
inline Bytes MakeGif(int sw, int sh, int left, int top, int fw, int fh, const Bytes& indices,
                     const std::vector<GifColorType>& palette, int transparent, bool interlace = false,
                     int frames = 1) {
    Bytes out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, GifWrite, &err);
    EGifSetGifVersion(g, true);
    ColorMapObject* map = GifMakeMapObject(int(palette.size()), palette.data());
    EGifPutScreenDesc(g, sw, sh, 8, 0, map);
    for (int f = 0; f < frames; ++f) {
        if (transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = transparent;
            GifByteType ext[4];
            size_t len = EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(len), ext);
        }
        EGifPutImageDesc(g, left, top, fw, fh, interlace, nullptr);
        if (interlace) {
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < fh; y += kStep[pass])
                    EGifPutLine(g, const_cast<GifPixelType*>(&indices[size_t(y) * fw]), fw);
        } else {
            for (int y = 0; y < fh; ++y) {
                Bytes row(indices.begin() + long(y) * fw, indices.begin() + long(y + 1) * fw);
                // Later frames paint another colour, so a decoder showing them is caught.
                if (f > 0) for (auto& v : row) v = uint8_t(palette.size() - 1);
                EGifPutLine(g, row.data(), fw);
            }
        }
    }
    GifFreeMapObject(map);
    EGifCloseFile(g, &err);
    return out;
}

inline void Put32(Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
inline void Put24(Bytes& b, uint32_t v) { for (int i = 0; i < 3; ++i) b.push_back(uint8_t(v >> (8 * i))); }
inline void Put16(Bytes& b, uint32_t v) { for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i))); }

inline void Chunk(Bytes& out, const char* fourcc, const Bytes& payload) {
    out.insert(out.end(), fourcc, fourcc + 4);
    Put32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2) out.push_back(0);
}

// The chunks after "WEBP" of a simple file made by libwebp.
inline Bytes WebpBody(const uint8_t* data, size_t size) { return Bytes(data + 12, data + size); }

inline Bytes Riff(const Bytes& body) {
    Bytes out = {'R', 'I', 'F', 'F'};
    Put32(out, uint32_t(body.size() + 4));
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Lossless (or lossy) still WebP from BGRA samples.
inline Bytes MakeWebp(int w, int h, const Bytes& bgra, bool lossless) {
    uint8_t* data = nullptr;
    size_t size = lossless ? WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &data)
                           : WebPEncodeBGRA(bgra.data(), w, h, w * 4, 90, &data);
    Bytes out(data, data + size);
    WebPFree(data);
    return out;
}

// An extended WebP: VP8X with the given flags, optional ICCP/EXIF chunks, then
// either the image chunks of `still` or two animation frames.
inline Bytes MakeExtendedWebp(int w, int h, const Bytes& still, const Bytes& icc, const Bytes& exif,
                              const std::vector<std::pair<Bytes, std::array<int, 4>>>& frames = {}) {
    Bytes body;
    Bytes vp8x;
    uint8_t flags = 0x10; // alpha
    if (!icc.empty()) flags |= 0x20;
    if (!exif.empty()) flags |= 0x08;
    if (!frames.empty()) flags |= 0x02;
    vp8x.push_back(flags);
    vp8x.insert(vp8x.end(), {0, 0, 0});
    Put24(vp8x, uint32_t(w - 1));
    Put24(vp8x, uint32_t(h - 1));
    Chunk(body, "VP8X", vp8x);
    if (!icc.empty()) Chunk(body, "ICCP", icc);
    if (frames.empty()) {
        Bytes inner = WebpBody(still.data(), still.size());
        body.insert(body.end(), inner.begin(), inner.end());
    } else {
        Bytes anim;
        Put32(anim, 0);  // background colour
        Put16(anim, 0);  // loop count
        Chunk(body, "ANIM", anim);
        for (const auto& [file, rect] : frames) {
            Bytes anmf;
            Put24(anmf, uint32_t(rect[0] / 2));
            Put24(anmf, uint32_t(rect[1] / 2));
            Put24(anmf, uint32_t(rect[2] - 1));
            Put24(anmf, uint32_t(rect[3] - 1));
            Put24(anmf, 100); // duration
            anmf.push_back(0x02); // no blending, no disposal
            Bytes inner = WebpBody(file.data(), file.size());
            anmf.insert(anmf.end(), inner.begin(), inner.end());
            Chunk(body, "ANMF", anmf);
        }
    }
    if (!exif.empty()) Chunk(body, "EXIF", exif);
    return Riff(body);
}

// An RGB (or grey) profile with sRGB primaries and a linear tone curve: a
// stored value v means linear light v/255, which sRGB encodes brighter.
inline Bytes LinearProfile(bool grey) {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = grey ? cmsCreateGrayProfile(&white, linear) : cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(p, out.data(), &size);
    cmsCloseProfile(p);
    cmsFreeToneCurve(linear);
    return out;
}

// Decoding straight to an edge gives exactly the whole decode brought down
// by ScaleToEdge, camera fields included, at edges that scale both ways.
inline void ExpectEdgeDecodesMatchWhole(const Bytes& file, const TImage& whole) {
    for (int32_t edge : {64, 150, 1000}) {
        TImage expected = whole;
        ScaleToEdge(expected, edge);
        TImage got;
        DecodeImage(file, got, edge);
        ASSERT_EQ(got.Width, expected.Width) << "edge " << edge;
        ASSERT_EQ(got.Height, expected.Height) << "edge " << edge;
        EXPECT_TRUE(got.Pixels == expected.Pixels) << "edge " << edge;
        EXPECT_TRUE(got.Alpha == expected.Alpha) << "edge " << edge;
        EXPECT_EQ(got.Camera.Make, whole.Camera.Make) << "edge " << edge;
    }
}

} // namespace pm::test
