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

    if (ExifEntry* e = Find(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION);
        e && e->data && e->format == EXIF_FORMAT_SHORT && e->size >= 2) {
        const int value = exif_get_short(e->data, order);
        if (value >= 1 && value <= 8) facts.Orientation = value;
    }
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

} // namespace pm
