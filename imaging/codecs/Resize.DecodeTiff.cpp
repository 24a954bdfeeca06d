// TIFF through libtiff, read from memory, first page only. Pixels come from
// libtiff's RGBA interface (every photometric, depth, compression, strips and
// tiles) band by band, asked for the stored row order so that the orientation tag is
// applied once, by the codec layer, with transposition for 5..8; libtiff's
// own orientation handling only flips. CMYK with an ICC profile is read as
// raw samples so the profile can be applied.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

// One strip or tile buffer may not exceed this; a real image never needs more.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t(1) << 30;

struct TTiffSource {
    const uint8_t* data;
    toff_t size;
    toff_t pos;
    char message[256];
};

tmsize_t OnRead(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TTiffSource*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const toff_t count = std::min<toff_t>(toff_t(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, size_t(count));
    s->pos += count;
    return tmsize_t(count);
}
tmsize_t OnWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t OnSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TTiffSource*>(h);
    toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    // libtiff passes negative offsets as large unsigned values; wrap-around is intended.
    s->pos = base + off;
    return s->pos;
}
int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t h) { return static_cast<TTiffSource*>(h)->size; }
int OnMap(thandle_t, void**, toff_t*) { return 0; }
void OnUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<TTiffSource*>(user);
    if (!s->message[0]) {
        int n = std::snprintf(s->message, sizeof s->message, "%s: ", module ? module : "TIFF");
        if (n > 0 && size_t(n) < sizeof s->message)
            std::vsnprintf(s->message + n, sizeof s->message - size_t(n), fmt, ap);
    }
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffCloser { void operator()(TIFF* t) const { TIFFClose(t); } };
struct TOptionsCloser { void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); } };
struct TRgbaEnd {
    TIFFRGBAImage* img;
    ~TRgbaEnd() { TIFFRGBAImageEnd(img); }
};

std::string Text(TIFF* tif, ttag_t tag) {
    char* value = nullptr;
    if (!TIFFGetField(tif, tag, &value) || !value) return {};
    std::string text(value);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Make, Model and DateTimeOriginal. Must run last: it leaves the EXIF directory current.
TCameraInfo ReadCamera(TIFF* tif) {
    TCameraInfo camera;
    camera.Make = Text(tif, TIFFTAG_MAKE);
    camera.Model = Text(tif, TIFFTAG_MODEL);
    toff_t exifOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset &&
        TIFFReadEXIFDirectory(tif, exifOffset))
        camera.DateTimeOriginal = Text(tif, EXIFTAG_DATETIMEORIGINAL);
    return camera;
}

// 8-bit contiguous CMYK (extra samples dropped), strips or tiles, handed on
// by bands of whole rows (one strip, or one row of tiles).
bool ReadCmyk(TIFF* tif, uint16_t spp, int32_t width, int32_t height, TRowSink& sink) {
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    std::vector<uint8_t> buffer;
    auto copyBlock = [&](uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh, uint8_t* rows) {
        for (uint32_t y = 0; y < bh && y0 + y < h; ++y) {
            const uint8_t* src = buffer.data() + size_t(y) * bw * spp;
            uint8_t* dst = rows + size_t(y) * w * 4 + size_t(x0) * 4;
            for (uint32_t x = 0; x < bw && x0 + x < w; ++x, src += spp, dst += 4)
                std::memcpy(dst, src, 4);
        }
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t size = TIFFTileSize(tif);
        if (!tw || !th || size != tmsize_t(tw) * th * spp) return false;
        buffer.resize(size_t(size));
        for (uint32_t y = 0; y < h; y += th) {
            const uint32_t n = std::min(th, h - y);
            uint8_t* rows = sink.Room(int32_t(y), int32_t(n)).Samples;
            for (uint32_t x = 0; x < w; x += tw) {
                if (TIFFReadTile(tif, buffer.data(), x, y, 0, 0) < 0) return false;
                copyBlock(x, 0, tw, n, rows);
            }
            sink.Done(int32_t(y), int32_t(n));
        }
    } else {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::min(std::max<uint32_t>(rowsPerStrip, 1), h);
        const tmsize_t size = TIFFStripSize(tif);
        if (size != tmsize_t(rowsPerStrip) * w * spp) return false;
        buffer.resize(size_t(size));
        for (uint32_t y = 0; y < h; y += rowsPerStrip) {
            if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), buffer.data(), size) < 0)
                return false;
            const uint32_t n = std::min(rowsPerStrip, h - y);
            uint8_t* rows = sink.Room(int32_t(y), int32_t(n)).Samples;
            copyBlock(0, 0, w, n, rows);
            sink.Done(int32_t(y), int32_t(n));
        }
    }
    return true;
}

using TTiffFile = std::unique_ptr<TIFF, TTiffCloser>;

TTiffFile OpenTiff(TTiffSource& src) {
    std::unique_ptr<TIFFOpenOptions, TOptionsCloser> options(TIFFOpenOptionsAlloc());
    if (!options) ThrowDecodeError("TIFF: no options");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &src);
    TTiffFile tif(TIFFClientOpenExt("memory", "rm", &src, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap,
                                    options.get()));
    if (!tif) ThrowDecodeError(std::string("TIFF: ") + src.message);
    return tif;
}

struct TTiffFields {
    uint32_t w = 0, h = 0;
    uint16_t photometric = 0, spp = 1, bps = 1, planar = 1, inkset = INKSET_CMYK;
};

// The first page's size, sample format, orientation and profile.
TTiffFields ReadFields(TIFF* t, TBytes data, TDecodedImage& header) {
    TTiffFields f;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f.w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f.h);
    CheckDeclaredSize(f.w, f.h);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &f.bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &f.inkset);
    header.Width = int32_t(f.w);
    header.Height = int32_t(f.h);
    header.Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // The codings of multi-bit samples give at most a few thousand pixels per
    // byte (LZW about 4000, deflate about 1000, JPEG 8192); fax coding of
    // bilevel pictures gives a whole blank line for a bit or two.
    CheckPlausibleSize("TIFF", uint64_t(f.w) * f.h, data.size(), f.bps == 1 ? uint64_t(1) << 20 : 8192);
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize)
        header.Icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
    return f;
}

// How RGBA raster pixels become samples.
struct TRgbaLayout {
    bool gray = false;
    bool alpha = false;
    bool premultiplied = false;
};

// pixels of raster into d (grey or BGR) and a (alpha, when the layout has it).
void FromRgba(const uint32_t* raster, size_t pixels, const TRgbaLayout& l, uint8_t* d, uint8_t* a) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t p = raster[i];
        unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), al = TIFFGetA(p);
        if (l.gray) {
            d[i] = uint8_t(r);
            continue;
        }
        if (l.alpha) {
            a[i] = uint8_t(al);
            if (l.premultiplied && al != 0 && al != 255) {
                r = std::min(255u, (r * 255 + al / 2) / al);
                g = std::min(255u, (g * 255 + al / 2) / al);
                b = std::min(255u, (b * 255 + al / 2) / al);
            }
        }
        d[3 * i] = uint8_t(b);
        d[3 * i + 1] = uint8_t(g);
        d[3 * i + 2] = uint8_t(r);
    }
}

// Every photometric, depth and coding through libtiff's RGBA interface.
void StreamRgba(TIFF* t, const TTiffFields& f, TDecodedImage& header, TRowSink& sink, const TTiffSource& src) {
    const uint32_t w = f.w, h = f.h;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(t, message)) ThrowDecodeError(std::string("TIFF: ") + message);
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, t, 1, message)) ThrowDecodeError(std::string("TIFF: ") + message);
    TRgbaEnd end{&img};
    // Stored row order; the orientation is applied later with the tag value.
    img.orientation = ORIENTATION_TOPLEFT;
    img.req_orientation = ORIENTATION_TOPLEFT;
    const bool greyPhotometric = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
    TRgbaLayout layout;
    layout.alpha = img.alpha != 0;
    layout.gray = !layout.alpha && !header.Icc.empty() && greyPhotometric;
    header.Layout = layout.gray ? TSampleLayout::Gray : TSampleLayout::Bgr;
    // libtiff premultiplies colour by alpha, except for grey with unassociated alpha.
    layout.premultiplied =
        img.alpha == EXTRASAMPLE_ASSOCALPHA || (img.alpha == EXTRASAMPLE_UNASSALPHA && !greyPhotometric);
    // The raster is read by bands of whole strips or rows of tiles (as
    // TIFFReadRGBAStrip does), never as one whole-image raster.
    uint32_t band = 0;
    if (TIFFIsTiled(t))
        TIFFGetField(t, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::min(std::max<uint32_t>(band, 1), h);
    sink.Begin(header, layout.alpha);
    std::vector<uint32_t> raster(size_t(w) * size_t(band));
    for (uint32_t y = 0; y < h; y += band) {
        const uint32_t rows = std::min(band, h - y);
        img.row_offset = int(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), w, rows)) ThrowDecodeError(std::string("TIFF: ") + src.message);
        const TRowRoom room = sink.Room(int32_t(y), int32_t(rows));
        FromRgba(raster.data(), size_t(w) * rows, layout, room.Samples, layout.alpha ? room.Alpha : nullptr);
        sink.Done(int32_t(y), int32_t(rows));
    }
}

} // namespace

void StreamTiff(TBytes data, TRowSink& sink) {
    TTiffSource src{data.data(), toff_t(data.size()), 0, {}};
    const TTiffFile tif = OpenTiff(src);
    TIFF* t = tif.get();
    TDecodedImage header;
    const TTiffFields f = ReadFields(t, data, header);
    const bool rawCmyk = !header.Icc.empty() && f.photometric == PHOTOMETRIC_SEPARATED &&
                         f.inkset == INKSET_CMYK && f.spp >= 4 && f.bps == 8 && f.planar == PLANARCONFIG_CONTIG;
    if (rawCmyk) {
        header.Layout = TSampleLayout::Cmyk;
        sink.Begin(header, false);
        if (!ReadCmyk(t, f.spp, int32_t(f.w), int32_t(f.h), sink)) ThrowDecodeError(std::string("TIFF: ") + src.message);
    } else {
        StreamRgba(t, f, header, sink, src);
    }
    TDecodedImage trailer;
    trailer.Camera = ReadCamera(t);
    sink.Trailer(trailer);
}

void DecodeTiff(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamTiff(data, rows);
}

} // namespace pm
