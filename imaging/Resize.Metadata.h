#pragma once
// Camera fields of an image's coding parameters: what the decoders read from a
// source's EXIF (or RAW) metadata and what a JPEG copy may carry over.
#include <optional>
#include <string>

namespace pm {

struct TCameraInfo {
    std::string Make;             // EXIF Make, trailing NULs/blanks removed; empty = absent
    std::string Model;            // EXIF Model
    std::string DateTimeOriginal; // EXIF DateTimeOriginal, "YYYY:MM:DD HH:MM:SS" as stored
    // Read: the source has a GPSVersionID. Written: the copy carries GPS
    // (with version 2.2.0.0). Whether a copy may carry GPS depends on the
    // references and coordinates alone (KeepCameraFields).
    bool HasGpsVersion = false;
    std::string GpsLatitudeRef;   // "N"/"S" as stored; empty = absent
    std::string GpsLongitudeRef;  // "E"/"W" as stored
    std::optional<double> Latitude;  // signed decimal degrees, south negative
    std::optional<double> Longitude; // signed decimal degrees, west negative

    bool Empty() const noexcept {
        return Make.empty() && Model.empty() && DateTimeOriginal.empty() && !HasGpsVersion &&
               GpsLatitudeRef.empty() && GpsLongitudeRef.empty() && !Latitude && !Longitude;
    }
    bool operator==(const TCameraInfo&) const = default;
};

} // namespace pm
