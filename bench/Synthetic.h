#pragma once
// Photo-like content for the benchmarks: smooth gradients, mid-frequency
// structure and sensor-like noise, so codecs work as hard as on a real photo
// (a flat test image would compress far too well).
#include "imaging/Resize.Image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The noise's seed and the frequencies of the structure across, down and
// diagonally; each benchmark keeps its own so its figures stay comparable.
struct TPhotoPattern {
    uint32_t Seed;
    double Across, Down, Diagonal;
};

// Alpha, when asked for, fades from left to right.
inline pm::TImage SyntheticPhoto(int32_t w, int32_t h, const TPhotoPattern& pattern, bool alpha = false) {
    pm::TImage img(w, h, alpha);
    uint32_t seed = pattern.Seed;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = img.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 27) - 16;
            const double wave = std::sin(x * pattern.Across) * std::cos(y * pattern.Down) +
                                0.5 * std::sin((x + y) * pattern.Diagonal);
            p[3 * x + 0] = uint8_t(std::clamp(int(90 + 60 * wave + 50.0 * x / w) + noise, 0, 255));
            p[3 * x + 1] = uint8_t(std::clamp(int(120 + 50 * wave + 40.0 * y / h) + noise, 0, 255));
            p[3 * x + 2] = uint8_t(std::clamp(int(150 - 40 * wave) + noise, 0, 255));
        }
        if (alpha) {
            uint8_t* a = img.AlphaRow(y);
            for (int32_t x = 0; x < w; ++x) a[x] = uint8_t(255 - 200 * x / w);
        }
    }
    return img;
}
