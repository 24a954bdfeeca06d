#include "imaging/Resize.ExifWrite.h"
#include "base/Translate.h"

#include "base/Error.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pm {
namespace {

bool HasCoordinates(const TCameraInfo& c) {
    return c.Latitude && c.Longitude && std::isfinite(*c.Latitude) && std::isfinite(*c.Longitude);
}

// A position is one the camera stated in full: both coordinates with both
// reference letters. The GPS version is not asked for: most phones write
// latitude and longitude without it.
bool HasPosition(const TCameraInfo& c) {
    return (c.GpsLatitudeRef == "N" || c.GpsLatitudeRef == "S") &&
           (c.GpsLongitudeRef == "E" || c.GpsLongitudeRef == "W") && HasCoordinates(c) &&
           std::fabs(*c.Latitude) <= 90.0 && std::fabs(*c.Longitude) <= 180.0;
}

// Owns the libexif objects of one block; libexif reports allocation failures
// by returning null, never by unwinding.
class TExifBuilder {
public:
    TExifBuilder() : mem_(exif_mem_new_default()), data_(mem_ ? exif_data_new_mem(mem_) : nullptr) {
        if (!data_) return;
        // The block is written exactly as built: no entries added or dropped
        // behind our back.
        exif_data_unset_option(data_, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
        exif_data_set_data_type(data_, EXIF_DATA_TYPE_COMPRESSED);
        exif_data_set_byte_order(data_, EXIF_BYTE_ORDER_INTEL);
    }
    ~TExifBuilder() {
        if (data_) exif_data_unref(data_);
        if (mem_) exif_mem_unref(mem_);
    }
    TExifBuilder(const TExifBuilder&) = delete;
    TExifBuilder& operator=(const TExifBuilder&) = delete;

    bool Ok() const { return data_ && ok_; }

    unsigned char* Add(ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long components) {
        if (!data_ || !ok_) return nullptr;
        ExifEntry* entry = exif_entry_new_mem(mem_);
        const unsigned size = unsigned(exif_format_get_size(format) * components);
        unsigned char* buffer = entry ? static_cast<unsigned char*>(exif_mem_alloc(mem_, size)) : nullptr;
        if (!buffer) {
            if (entry) exif_entry_unref(entry);
            ok_ = false;
            return nullptr;
        }
        std::memset(buffer, 0, size);
        entry->tag = tag;
        entry->format = format;
        entry->components = components;
        entry->size = size;
        entry->data = buffer;
        exif_content_add_entry(data_->ifd[ifd], entry);
        exif_entry_unref(entry); // the content holds its own reference
        return buffer;
    }

    void AddText(ExifIfd ifd, ExifTag tag, const std::string& text) {
        if (text.empty()) return;
        if (unsigned char* p = Add(ifd, tag, EXIF_FORMAT_ASCII, text.size() + 1))
            std::memcpy(p, text.data(), text.size()); // NUL terminator from the zeroed buffer
    }

    // Degrees, minutes and seconds, the seconds in hundredths.
    void AddCoordinate(ExifTag tag, double value) {
        const long long total = std::llround(std::fabs(value) * 360000.0);
        const ExifRational parts[3] = {{ExifLong(total / 360000), 1},
                                       {ExifLong(total % 360000 / 6000), 1},
                                       {ExifLong(total % 6000), 100}};
        if (unsigned char* p = Add(EXIF_IFD_GPS, tag, EXIF_FORMAT_RATIONAL, 3))
            for (int i = 0; i < 3; ++i) exif_set_rational(p + 8 * i, EXIF_BYTE_ORDER_INTEL, parts[i]);
    }

    std::vector<uint8_t> Save() {
        std::vector<uint8_t> out;
        if (!Ok()) return out;
        unsigned char* buffer = nullptr;
        unsigned int size = 0;
        exif_data_save_data(data_, &buffer, &size);
        if (buffer) {
            try {
                out.assign(buffer, buffer + size);
            } catch (...) {
                exif_mem_free(mem_, buffer);
                throw;
            }
            exif_mem_free(mem_, buffer);
        }
        return out;
    }

private:
    ExifMem* mem_;
    ExifData* data_;
    bool ok_ = true;
};

} // namespace

void KeepCameraFields(const TImage& decoded, TImage& working, bool withGps) {
    const TCameraInfo& source = decoded.Camera;
    TCameraInfo kept;
    kept.Make = source.Make;
    kept.Model = source.Model;
    kept.DateTimeOriginal = source.DateTimeOriginal;
    if (withGps && HasPosition(source)) {
        kept.HasGpsVersion = true;
        kept.Latitude = source.Latitude;
        kept.Longitude = source.Longitude;
        // Built from a char: GCC 12 warns falsely (-Wrestrict) on assigning a literal here.
        kept.GpsLatitudeRef = std::string(1, *source.Latitude < 0 ? 'S' : 'N');
        kept.GpsLongitudeRef = std::string(1, *source.Longitude < 0 ? 'W' : 'E');
    }
    working.Camera = kept;
}

std::vector<uint8_t> BuildExifBlock(const TCameraInfo& camera) {
    const bool gps = camera.HasGpsVersion && HasCoordinates(camera);
    if (camera.Make.empty() && camera.Model.empty() && camera.DateTimeOriginal.empty() && !gps) return {};

    TExifBuilder b;
    b.AddText(EXIF_IFD_0, EXIF_TAG_MAKE, camera.Make);
    b.AddText(EXIF_IFD_0, EXIF_TAG_MODEL, camera.Model);
    b.AddText(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, camera.DateTimeOriginal);
    if (unsigned char* p = b.Add(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, 4))
        std::memcpy(p, "0220", 4);
    if (gps) {
        if (unsigned char* p = b.Add(EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_VERSION_ID), EXIF_FORMAT_BYTE, 4)) {
            p[0] = 2;
            p[1] = 2;
        }
        b.AddText(EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), *camera.Latitude < 0 ? "S" : "N");
        b.AddCoordinate(ExifTag(EXIF_TAG_GPS_LATITUDE), *camera.Latitude);
        b.AddText(EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LONGITUDE_REF), *camera.Longitude < 0 ? "W" : "E");
        b.AddCoordinate(ExifTag(EXIF_TAG_GPS_LONGITUDE), *camera.Longitude);
    }
    std::vector<uint8_t> block = b.Save();
    // An APP1 segment holds at most 65533 bytes of payload.
    if (block.empty() || block.size() > 65533)
        throw Error(Tr("JPEG-Export fehlgeschlagen."), "EXIF block could not be built (" +
                                                       std::to_string(block.size()) + " bytes)");
    return block;
}

} // namespace pm
