#pragma once
// Camera fields of a JPEG copy: which fields of the source are carried over,
// and the EXIF block (APP1 payload) that carries them.
#include <cstdint>
#include <vector>

#include "imaging/Resize.Image.h"

namespace pm {

// Copies Make, Model and DateTimeOriginal of decoded.Camera to working.Camera;
// with withGps, and only when the source has both coordinates (latitude within
// 90, longitude within 180 degrees) and both reference letters (N or S, E or
// W), also latitude and longitude (GPS version 2.2.0.0, letters taken from the
// sign). The source's GPS version plays no part. Nothing else of the source
// reaches the copy.
void KeepCameraFields(const TImage& decoded, TImage& working, bool withGps);

// The APP1 payload ("Exif\0\0" + TIFF structure) for the fields present in
// camera: IFD0 Make/Model, EXIF IFD DateTimeOriginal and ExifVersion, GPS IFD
// when camera.HasGpsVersion and both coordinates are set. Empty when no field
// is present. Throws pm::Error("JPEG-Export fehlgeschlagen.") when the block
// cannot be built.
std::vector<uint8_t> BuildExifBlock(const TCameraInfo& camera);

} // namespace pm
