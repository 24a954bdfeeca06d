#include "imaging/Resize.Image.h"
#include "base/Translate.h"

#include "imaging/Resize.Memory.h"
#include "base/Error.h"

namespace pm {

bool ValidImageSize(int64_t width, int64_t height) noexcept {
    return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

TImage::TImage(int32_t width, int32_t height, bool withAlpha) {
    if (!ValidImageSize(width, height))
        throw Error(Tr("Das Bild kann nicht gelesen werden: Die Datei ist beschädigt oder unvollständig."),
                    "image size " + std::to_string(width) + "x" + std::to_string(height) +
                        " outside the supported range",
                    TErrorKind::DecodeFailed);
    Width = width;
    Height = height;
    SizePlane(Pixels, size_t(width) * size_t(height) * 3, 0);
    if (withAlpha) SizePlane(Alpha, size_t(width) * size_t(height), 255);
}

} // namespace pm
