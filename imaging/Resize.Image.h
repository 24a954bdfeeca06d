#pragma once
// The pixel model of the whole pipeline: width x height pixels of three bytes
// in the order blue, green, red, rows packed without padding, plus an optional
// separate 8-bit alpha plane of the same size (255 = opaque, not premultiplied).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/Resize.Metadata.h"

namespace pm {

// Largest image the pipeline accepts. Declared sizes are checked against it
// before any buffer is allocated, so a hostile header cannot exhaust memory.
// 400 megapixels cover the largest multi-shot sensors and most stitched
// panoramas while keeping one decoded image (BGR plus alpha) near 1.6 GB;
// sides up to 50,000 pixels allow long panoramas within that budget.
inline constexpr int32_t kMaxImageSide = 50000;
inline constexpr int64_t kMaxImagePixels = 400'000'000;

struct TImage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels; // Width * Height * 3 bytes, BGR
    std::vector<uint8_t> Alpha;  // empty, or Width * Height bytes
    // Coding parameters that travel with the image: the camera fields read by
    // the decoder, or set for the encoder by KeepCameraFields.
    TCameraInfo Camera;

    TImage() = default;
    // Allocates a width x height image (pixels zero, alpha 255 when withAlpha).
    // Throws pm::Error("Bild kann nicht gelesen werden. ...") for sizes outside
    // 1..kMaxImageSide or above kMaxImagePixels, before allocating.
    TImage(int32_t width, int32_t height, bool withAlpha = false);

    bool HasAlpha() const noexcept { return !Alpha.empty(); }
    bool Empty() const noexcept { return Width <= 0 || Height <= 0; }
    size_t Stride() const noexcept { return size_t(Width) * 3; }
    uint8_t* Row(int32_t y) noexcept { return Pixels.data() + size_t(y) * Stride(); }
    const uint8_t* Row(int32_t y) const noexcept { return Pixels.data() + size_t(y) * Stride(); }
    uint8_t* AlphaRow(int32_t y) noexcept { return Alpha.data() + size_t(y) * size_t(Width); }
    const uint8_t* AlphaRow(int32_t y) const noexcept { return Alpha.data() + size_t(y) * size_t(Width); }
};

// True when width and height are a size the pipeline may allocate.
bool ValidImageSize(int64_t width, int64_t height) noexcept;

// The cancel test of a batch: returns true once the batch is cancelled.
using TCancelTest = std::function<bool()>;

} // namespace pm
