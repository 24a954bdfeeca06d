#pragma once
// One source image to one finished copy in memory: the source record, the
// loader, the working-copy function and ProcessImage. Nothing here knows of
// folders, output names or threads; two threads may process different sources
// at the same time, calls share no state.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Resize.Image.h"
#include "options/Resize.Options.h"

namespace pm {

class TScaledRows;

// One input of a batch. Exactly one of the two fields is set.
struct TSourceImage {
    std::filesystem::path Path;          // image file; empty for a clipboard picture
    std::vector<uint8_t> ClipboardData;  // complete bytes of a PNG or BMP file

    // File-name part of Path, or "Screenshot.bmp" for a clipboard picture.
    std::string LabelText() const;
};

// Description of one finished copy.
struct TEncodedImage {
    std::string Ext;          // ".jpg" or ".png"
    int32_t W = 0;
    int32_t H = 0;
    int32_t Quality = 0;      // JPEG quality that produced the copy; 0 for PNG
    int64_t OriginalSize = 0; // file size, or the byte count of ClipboardData
    std::vector<uint8_t> Thumb; // PNG of the copy within 200 x 200; empty if it failed

    bool operator==(const TEncodedImage&) const = default;
};

// Process-wide settings of the pipeline.
struct TImagingSettings {
    // ProcessImage makes the PNG thumbnail of each copy; a program that never
    // shows thumbnails switches it off and gets TEncodedImage::Thumb empty.
    bool Thumbnails = true;
};

// Process-wide decoder settings, set once at program start before any worker
// runs; calling it again does nothing. The decoders also work without it.
void ConfigureImaging(const TImagingSettings& settings = {});

// Decodes a source into image: upright, sRGB, BGR with the alpha plane the
// file carries (not yet tested for transparency), camera fields in
// image.Camera. sourceSize receives the byte size of the source.
// Throws "Nicht unterstütztes Bildformat." for a file whose extension is not
// supported (the file is not opened), the platform's message when the file
// cannot be opened, and the decoders' messages: no picture of a known
// format, damaged or cut off, too large (with its size), or out of memory.
// With edge > 0 the image comes already brought down by ScaleToEdge(edge),
// without the full-size picture where the decoder gives rows.
// follow, when given, is offered the scaled rows as they come.
void LoadSource(TImage& image, const TSourceImage& source, int64_t& sourceSize, int32_t edge = 0,
                TScaledRows* follow = nullptr);

// Decodes encoded image bytes whose format is found from the content.
// Same result and decode failure as LoadSource.
void DecodeImageBytes(TImage& image, const uint8_t* data, size_t size, int32_t edge = 0,
                      TScaledRows* follow = nullptr);

// Fresh copy of the pixels (no camera fields); the alpha plane only when
// withAlpha is true and the image has one.
TImage CloneImage(const TImage& image, bool withAlpha);

// The transparency test: true when the image has an alpha plane with at least
// one value below 255. An alpha plane that is 255 everywhere is removed.
bool HasRealAlpha(TImage& image);

// Decodes, scales, sharpens, stamps and encodes one source. On success output
// holds exactly the copy and encoded describes it; on failure throws pm::Error
// (pm::Cancelled when cancel returns true at one of the fixed points) and
// output holds nothing usable. An empty cancel test never cancels.
void ProcessImage(const TSourceImage& source, const TResizeProfile& profile,
                  std::vector<uint8_t>& output, TEncodedImage& encoded,
                  const TCancelTest& cancel);

} // namespace pm
