// Camera RAW through LibRaw (the thread-safe libraw_r, one instance per call),
// developed from the sensor data, never from the embedded preview: AHD
// demosaicing, the camera's white balance, automatic brightness, sRGB at 8
// bits, and the camera's orientation applied by LibRaw. The camera fields come
// from LibRaw's parsed metadata, except Make and Model: LibRaw normalises
// those (for example "NIKON CORPORATION" becomes "Nikon", and the make is
// taken out of the model), so they are read from the file's own TIFF tags
// where the format has them, LibRaw's names standing in where it has not.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>
#include <string>
#include <utility>

#include <libraw/libraw.h>

#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "imaging/codecs/Resize.ExifRead.h"

namespace pm {
namespace {

// LibRaw's allocation cap for the raw data, in MiB: 1 Gi 16-bit samples, the
// pipeline's pixel budget.
constexpr unsigned kMaxRawMemoryMb = 2048;

[[noreturn]] void Fail(const std::string& what) { ThrowDecodeError("RAW: " + what); }

struct TImageFree { void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); } };
using TLibRaw = std::unique_ptr<LibRaw>;

TLibRaw NewLibRaw() {
    // No default callbacks: they print to stderr.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
    return raw;
}

int Open(LibRaw& raw, TBytes data) {
    // LibRaw only reads the buffer; its interface is not const-correct.
    return raw.open_buffer(const_cast<uint8_t*>(data.data()), data.size());
}

// LibRaw 0.20 develops memory that it never wrote when the sensor data ends
// early (cut downloads, stripped samples), so such a file decoded differently
// from run to run or failed by chance:
//  - unpack() takes the raw buffer from malloc, and decoders that stop early
//    (a DNG tile that is not lossless JPEG, tiles past the last tile offset,
//    truncated CR3 tiles) leave the rest of it; black levels and demosaicing
//    read all of it;
//  - a short read leaves the caller's buffer as it was, for example the
//    Panasonic bit buffer, which LibRaw's constructor does not initialise.
// This stream zero-fills what a read could not deliver, and clears the raw
// buffer at the seek that unpack() makes between allocating it and calling the
// decoder. Buffers from calloc (4-colour layouts) and decoders that allocate
// their own (floating-point DNG) are left alone.
class TZeroFillStream final : public LibRaw_buffer_datastream {
public:
    explicit TZeroFillStream(TBytes data)
        : LibRaw_buffer_datastream(const_cast<uint8_t*>(data.data()), data.size()) {}

    // For the next seek only: that is the one unpack() makes.
    void ClearRawBufferAtNextSeek(LibRaw* raw) { raw_ = raw; }

    int read(void* ptr, size_t size, size_t count) override {
        const INT64 before = tell();
        const int items = LibRaw_buffer_datastream::read(ptr, size, count);
        const size_t wanted = size * count, got = size_t(tell() - before);
        if (got < wanted) std::memset(static_cast<uint8_t*>(ptr) + got, 0, wanted - got);
        return items;
    }

    int seek(INT64 offset, int whence) override {
        if (raw_) ClearRawBuffer(*std::exchange(raw_, nullptr));
        return LibRaw_buffer_datastream::seek(offset, whence);
    }

private:
    // The size unpack() gives malloc: the raw frame, widened to hold the
    // visible area unless the sensor is Fuji's rotated layout, plus 8 rows.
    static void ClearRawBuffer(LibRaw& raw) {
        libraw_rawdata_t& d = raw.imgdata.rawdata;
        if (!d.raw_alloc || raw.imgdata.image) return;
        const libraw_image_sizes_t& s = raw.imgdata.sizes;
        size_t width = s.raw_width, height = s.raw_height;
        if (!raw.is_fuji_rotated()) {
            width = std::max<size_t>(width, size_t(s.width) + s.left_margin);
            height = std::max<size_t>(height, size_t(s.height) + s.top_margin);
        }
        const size_t channels = d.color3_image ? 3 : d.raw_image ? 1 : 0;
        std::memset(d.raw_alloc, 0, width * (height + 8) * sizeof(ushort) * channels);
    }

    LibRaw* raw_ = nullptr;
};

bool Starts(TBytes d, size_t pos, const char* text) {
    const size_t n = std::strlen(text);
    return d.size() >= pos + n && std::memcmp(d.data() + pos, text, n) == 0;
}

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// LibRaw turns the stored "YYYY:MM:DD HH:MM:SS" into a time_t with mktime,
// that is in the process's local time zone; localtime gives the stored
// wall-clock fields back, which is how EXIF keeps the camera's time.
std::string ExifTime(time_t stamp) {
    if (stamp <= 0) return {};
    std::tm fields{};
    if (!localtime_r(&stamp, &fields)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &fields) != 19) return {};
    return text;
}

double Degrees(const float dms[3]) { return double(dms[0]) + double(dms[1]) / 60.0 + double(dms[2]) / 3600.0; }

TCameraInfo Camera(const libraw_data_t& d) {
    TCameraInfo camera;
    camera.Make = Text(d.idata.make, sizeof d.idata.make);
    camera.Model = Text(d.idata.model, sizeof d.idata.model);
    camera.DateTimeOriginal = ExifTime(d.other.timestamp);
    // What LibRaw parsed, as the camera stored it; whether a copy may carry
    // it is decided by the same rule as for every other format. LibRaw keeps
    // no GPS version, and none is needed.
    const libraw_gps_info_t& gps = d.other.parsed_gps;
    if (gps.gpsparsed) {
        if (gps.latref != 0) camera.GpsLatitudeRef = std::string(1, gps.latref);
        if (gps.longref != 0) camera.GpsLongitudeRef = std::string(1, gps.longref);
        camera.Latitude = Degrees(gps.latitude) * (gps.latref == 'S' ? -1 : 1);
        camera.Longitude = Degrees(gps.longitude) * (gps.longref == 'W' ? -1 : 1);
    }
    return camera;
}

uint32_t BigEndian32(TBytes d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The TIFF structure that holds the camera's own IFD0: the file itself for
// the TIFF-based formats (ORF and RW2 have their own magic numbers), the CMT1
// box of a CR3, the EXIF block of a RAF's embedded JPEG. Empty for CRW and
// anything else.
TBytes CameraTiff(TBytes d) {
    if (d.size() >= 8 && ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')) &&
        !Starts(d, 6, "HEAPCCDR"))
        return d;
    if (Starts(d, 4, "ftypcrx ")) {
        // The box lies in the header part; a bounded search finds it.
        const size_t end = std::min<size_t>(d.size(), size_t(1) << 20);
        for (size_t at = 4; at + 8 <= end; ++at) {
            if (std::memcmp(d.data() + at, "CMT1", 4) != 0) continue;
            const uint32_t size = BigEndian32(d, at - 4);
            if (size < 16 || at - 4 + size > d.size()) return {};
            return d.subspan(at + 4, size - 8);
        }
        return {};
    }
    if (Starts(d, 0, "FUJIFILMCCD-RAW ") && d.size() >= 92) {
        const uint64_t offset = BigEndian32(d, 84), length = BigEndian32(d, 88);
        if (offset + length > d.size() || length < 4) return {};
        const TBytes jpeg = d.subspan(size_t(offset), size_t(length));
        // Markers of the JPEG up to its first scan.
        for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
            const size_t len = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
            if (len < 2 || at + 2 + len > jpeg.size()) return {};
            if (jpeg[at + 1] == 0xE1 && len >= 8 && Starts(jpeg, at + 4, "Exif")) return jpeg.subspan(at + 10, len - 8);
            at += 2 + len;
        }
    }
    return {};
}

} // namespace

bool IsRawTiff(TBytes d) {
    TLibRaw raw = NewLibRaw();
    return Open(*raw, d) == LIBRAW_SUCCESS;
}

void StreamRaw(TBytes data, TRowSink& sink) {
    TZeroFillStream stream(data); // outlives the LibRaw instance that reads it
    TLibRaw raw = NewLibRaw();
    libraw_output_params_t& p = raw->imgdata.params;
    p.user_qual = 3;      // AHD
    p.use_camera_wb = 1;
    p.no_auto_bright = 0;
    p.output_color = 1;   // sRGB
    p.output_bps = 8;
    p.half_size = 0;
    p.user_flip = -1;     // the camera's orientation

    int rc = raw->open_datastream(&stream);
    if (rc != LIBRAW_SUCCESS) Fail(std::string("open: ") + libraw_strerror(rc));
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    CheckDeclaredSize(s.raw_width, s.raw_height);
    CheckDeclaredSize(s.width, s.height);
    // LibRaw holds the raw samples (16 bits, up to four per photosite), the
    // developed image (four 16-bit channels) and the 8-bit output at once.
    TDecodedImage header;
    header.ClaimFor(s.width, s.height, kRowsAtOnce,
                    uint64_t(s.raw_width) * s.raw_height * 8 + uint64_t(s.width) * s.height * (8 + 3), sink);
    stream.ClearRawBufferAtNextSeek(raw.get());
    if ((rc = raw->unpack()) != LIBRAW_SUCCESS) Fail(std::string("unpack: ") + libraw_strerror(rc));
    if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS) Fail(std::string("develop: ") + libraw_strerror(rc));
    rc = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, TImageFree> image(raw->dcraw_make_mem_image(&rc));
    if (!image || rc != LIBRAW_SUCCESS) Fail(std::string("output: ") + libraw_strerror(rc));
    const libraw_processed_image_t& img = *image;
    if (img.type != LIBRAW_IMAGE_BITMAP || img.bits != 8 || (img.colors != 3 && img.colors != 1))
        Fail("unexpected output format");
    const size_t pixels = size_t(img.width) * size_t(img.height);
    if (img.data_size < pixels * img.colors) Fail("short output");

    header.Width = img.width;
    header.Height = img.height;
    header.Layout = img.colors == 3 ? TSampleLayout::Bgr : TSampleLayout::Gray;
    header.Upright = true;
    TCameraInfo camera = Camera(raw->imgdata);
    std::string make, model;
    ReadTiffCameraNames(CameraTiff(data), make, model);
    if (!make.empty()) camera.Make = make;
    if (!model.empty()) camera.Model = model;
    header.Camera = std::move(camera);
    sink.Begin(header, false);
    // LibRaw gives the developed picture whole (RGB); it goes on by bunches
    // of rows, so no second full-size copy is made when the sink scales.
    const size_t stride = size_t(img.width) * img.colors;
    for (int y0 = 0; y0 < img.height; y0 += kRowsAtOnce) {
        const int rows = std::min<int>(kRowsAtOnce, img.height - y0);
        uint8_t* dst = sink.Room(y0, rows).Samples;
        const uint8_t* src = img.data + size_t(y0) * stride;
        const size_t count = size_t(img.width) * size_t(rows);
        if (img.colors == 1) {
            std::memcpy(dst, src, count);
        } else {
            uint8_t* d = dst;
            for (size_t i = 0; i < count; ++i, src += 3, d += 3) {
                d[0] = src[2];
                d[1] = src[1];
                d[2] = src[0];
            }
        }
        sink.Done(y0, rows);
    }
}

void DecodeRaw(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamRaw(data, rows);
}

} // namespace pm
