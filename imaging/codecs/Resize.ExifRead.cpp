#include "imaging/codecs/Resize.ExifRead.h"

#include <libexif/exif-data.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pm {
namespace {

struct ExifDataCloser { void operator()(ExifData* d) const { exif_data_unref(d); } };

ExifEntry* Find(ExifData* data, ExifIfd ifd, int tag) {
    return exif_content_get_entry(data->ifd[ifd], static_cast<ExifTag>(tag));
}

std::string Ascii(ExifEntry* e) {
    if (!e || !e->data || (e->format != EXIF_FORMAT_ASCII && e->format != EXIF_FORMAT_UNDEFINED))
        return {};
    std::string text(reinterpret_cast<const char*>(e->data), e->size);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// An integer tag in any of the integer types cameras use for it: Orientation,
// meant to be SHORT, comes as BYTE, LONG or signed from some cameras and
// editors. The first component counts.
std::optional<int64_t> Integer(ExifEntry* e, ExifByteOrder order) {
    if (!e || !e->data || e->components < 1) return std::nullopt;
    const size_t size = e->size;
    switch (e->format) {
    case EXIF_FORMAT_BYTE: if (size >= 1) return int64_t(e->data[0]); break;
    case EXIF_FORMAT_SBYTE: if (size >= 1) return int64_t(int8_t(e->data[0])); break;
    case EXIF_FORMAT_SHORT: if (size >= 2) return int64_t(exif_get_short(e->data, order)); break;
    case EXIF_FORMAT_SSHORT: if (size >= 2) return int64_t(exif_get_sshort(e->data, order)); break;
    case EXIF_FORMAT_LONG: if (size >= 4) return int64_t(exif_get_long(e->data, order)); break;
    case EXIF_FORMAT_SLONG: if (size >= 4) return int64_t(exif_get_slong(e->data, order)); break;
    default: break;
    }
    return std::nullopt;
}

// Degrees, minutes, seconds as three rationals into decimal degrees.
std::optional<double> Degrees(ExifEntry* e, ExifByteOrder order) {
    if (!e || !e->data || e->format != EXIF_FORMAT_RATIONAL || e->components < 3 || e->size < 24)
        return std::nullopt;
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        ExifRational r = exif_get_rational(e->data + 8 * i, order);
        if (r.denominator == 0) {
            if (r.numerator != 0) return std::nullopt;
            parts[i] = 0;
        } else {
            parts[i] = double(r.numerator) / double(r.denominator);
        }
    }
    return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

} // namespace

TExifFacts ReadExif(std::span<const uint8_t> block) {
    TExifFacts facts;
    static const uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    // libexif needs the "Exif\0\0" prefix (or a JPEG stream) in front of the TIFF header.
    std::vector<uint8_t> prefixed;
    const uint8_t* bytes = block.data();
    size_t size = block.size();
    if (size < 6 || std::memcmp(bytes, kPrefix, 6) != 0) {
        prefixed.reserve(size + 6);
        prefixed.insert(prefixed.end(), kPrefix, kPrefix + 6);
        prefixed.insert(prefixed.end(), block.begin(), block.end());
        bytes = prefixed.data();
        size = prefixed.size();
    }
    if (size <= 14) return facts;
    std::unique_ptr<ExifData, ExifDataCloser> data(exif_data_new());
    if (!data) return facts;
    // Read only: libexif must not invent or fix up tags.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), bytes, unsigned(size));
    const ExifByteOrder order = exif_data_get_byte_order(data.get());

    if (const std::optional<int64_t> value = Integer(Find(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), order);
        value && *value >= 1 && *value <= 8)
        facts.Orientation = int32_t(*value);
    TCameraInfo& cam = facts.Camera;
    cam.Make = Ascii(Find(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE));
    cam.Model = Ascii(Find(data.get(), EXIF_IFD_0, EXIF_TAG_MODEL));
    cam.DateTimeOriginal = Ascii(Find(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));
    cam.HasGpsVersion = Find(data.get(), EXIF_IFD_GPS, EXIF_TAG_GPS_VERSION_ID) != nullptr;
    cam.GpsLatitudeRef = Ascii(Find(data.get(), EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF));
    cam.GpsLongitudeRef = Ascii(Find(data.get(), EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF));
    cam.Latitude = Degrees(Find(data.get(), EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), order);
    cam.Longitude = Degrees(Find(data.get(), EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), order);
    if (cam.Latitude && cam.GpsLatitudeRef == "S") cam.Latitude = -*cam.Latitude;
    if (cam.Longitude && cam.GpsLongitudeRef == "W") cam.Longitude = -*cam.Longitude;
    return facts;
}

void ReadTiffCameraNames(std::span<const uint8_t> tiff, std::string& make, std::string& model) {
    make.clear();
    model.clear();
    if (tiff.size() < 8) return;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 : uint32_t(tiff[at]) << 8 | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const uint64_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) return;
    const uint32_t entries = u16(size_t(ifd));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t at = ifd + 2 + uint64_t(i) * 12;
        if (at + 12 > tiff.size()) return;
        const uint32_t tag = u16(size_t(at));
        if ((tag != 0x010F && tag != 0x0110) || u16(size_t(at) + 2) != 2 /* ASCII */) continue;
        const uint64_t count = u32(size_t(at) + 4);
        const uint64_t from = count <= 4 ? at + 8 : u32(size_t(at) + 8);
        if (count == 0 || from + count > tiff.size()) continue;
        std::string text(reinterpret_cast<const char*>(tiff.data() + from), size_t(count));
        if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        (tag == 0x010F ? make : model) = text;
    }
}

} // namespace pm
