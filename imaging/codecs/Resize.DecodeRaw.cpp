// Camera RAW through LibRaw (the thread-safe libraw_r, one instance per call),
// developed from the sensor data, never from the embedded preview: AHD
// demosaicing, the camera's white balance, automatic brightness, sRGB at 8
// bits, and the camera's orientation applied by LibRaw. The camera fields come
// from LibRaw's parsed metadata; LibRaw normalises Make and Model (for
// example "NIKON CORPORATION" becomes "Nikon", and the make is taken out of
// the model), so a copy carries those normalised names.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>
#include <string>

#include <libraw/libraw.h>

#include "imaging/codecs/Resize.Decoder.h"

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

bool IsTiffHeader(TBytes d) {
    return d.size() >= 8 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                             (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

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
    const libraw_gps_info_t& gps = d.other.parsed_gps;
    const bool latOk = gps.latref == 'N' || gps.latref == 'S';
    const bool lonOk = gps.longref == 'E' || gps.longref == 'W';
    if (gps.gpsparsed && latOk && lonOk) {
        // LibRaw keeps no GPS version; a parsed GPS directory stands for it.
        camera.HasGpsVersion = true;
        camera.GpsLatitudeRef = std::string(1, gps.latref);
        camera.GpsLongitudeRef = std::string(1, gps.longref);
        camera.Latitude = Degrees(gps.latitude) * (gps.latref == 'S' ? -1 : 1);
        camera.Longitude = Degrees(gps.longitude) * (gps.longref == 'W' ? -1 : 1);
    }
    return camera;
}

} // namespace

// RAW containers with their own signature are recognised by it. The TIFF-based
// ones (DNG, CR2, NEF, NRW, ARW, SR2, SRF, PEF, SRW, ...) share the plain TIFF
// header, so for those LibRaw's parser decides; this row sits before TIFF in
// the table and is never asked about formats recognised earlier (JPEG, PNG, ...).
bool IsRaw(TBytes d) {
    if (Starts(d, 0, "II") && Starts(d, 6, "HEAPCCDR")) return true;          // CRW
    if (Starts(d, 4, "ftypcrx ")) return true;                                // CR3
    if (Starts(d, 0, "FUJIFILMCCD-RAW ")) return true;                        // RAF
    if (Starts(d, 0, "IIRO") || Starts(d, 0, "IIRS") || Starts(d, 0, "MMOR")) // ORF
        return true;
    if (d.size() >= 8 && Starts(d, 0, "IIU") && d[3] == 0) return true;       // RW2, Panasonic RAW
    if (Starts(d, 25, "ARECOYK")) return true;                                // Kyocera RAW
    if (!IsTiffHeader(d)) return false;
    TLibRaw raw = NewLibRaw();
    return Open(*raw, d) == LIBRAW_SUCCESS;
}

void StreamRaw(TBytes data, TRowSink& sink) {
    TLibRaw raw = NewLibRaw();
    libraw_output_params_t& p = raw->imgdata.params;
    p.user_qual = 3;      // AHD
    p.use_camera_wb = 1;
    p.no_auto_bright = 0;
    p.output_color = 1;   // sRGB
    p.output_bps = 8;
    p.half_size = 0;
    p.user_flip = -1;     // the camera's orientation

    int rc = Open(*raw, data);
    if (rc != LIBRAW_SUCCESS) Fail(std::string("open: ") + libraw_strerror(rc));
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    CheckDeclaredSize(s.raw_width, s.raw_height);
    CheckDeclaredSize(s.width, s.height);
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

    TDecodedImage header;
    header.Width = img.width;
    header.Height = img.height;
    header.Layout = img.colors == 3 ? TSampleLayout::Bgr : TSampleLayout::Gray;
    header.Upright = true;
    header.Camera = Camera(raw->imgdata);
    sink.Begin(header, false);
    // LibRaw gives the developed picture whole (RGB); it goes on by bunches
    // of rows, so no second full-size copy is made when the sink scales.
    constexpr int kBunch = 16;
    const size_t stride = size_t(img.width) * img.colors;
    std::vector<uint8_t> own;
    for (int y0 = 0; y0 < img.height; y0 += kBunch) {
        const int rows = std::min<int>(kBunch, img.height - y0);
        uint8_t* dst = sink.SampleTarget(y0);
        if (!dst) {
            own.resize(stride * kBunch);
            dst = own.data();
        }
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
        sink.Rows(y0, rows, dst, nullptr);
    }
}

void DecodeRaw(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamRaw(data, rows);
}

} // namespace pm
