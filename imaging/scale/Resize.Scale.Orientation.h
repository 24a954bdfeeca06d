#pragma once
// How an EXIF orientation (1..8) folds into the two passes over the stored
// picture, so that a stream turns while it scales: upright x runs along the
// stored rows, or, for the orientations that swap the axes, down the stored
// columns, and either axis may run backwards.
#include <cstdint>
#include <utility>

namespace pm::scale {

constexpr bool SwapsAxes(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

struct TTurn {
    bool Swap = false;       // upright x runs down the stored columns
    bool FlipAcross = false; // upright x runs backwards
    bool FlipDown = false;   // upright y runs backwards
};

constexpr TTurn TurnOf(int32_t o) {
    return {SwapsAxes(o), o == 2 || o == 3 || o == 6 || o == 7, o == 3 || o == 4 || o == 7 || o == 8};
}

// Width and height of the upright picture.
constexpr std::pair<int32_t, int32_t> UprightSize(int32_t storedWidth, int32_t storedHeight, int32_t orientation) {
    return SwapsAxes(orientation) ? std::pair{storedHeight, storedWidth} : std::pair{storedWidth, storedHeight};
}

} // namespace pm::scale
