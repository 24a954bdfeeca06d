#pragma once
// The ranges of the profile's and the program's numbers, written once: the
// settings file forces read values into them, the settings dialog sets its
// controls from them, and the command line refuses values outside them and
// names them in its help.
#include <cstdint>

namespace pm {

struct TIntRange {
    int32_t Min;
    int32_t Max;
    constexpr bool Contains(int64_t v) const { return v >= Min && v <= Max; }
    constexpr int32_t Clamp(int64_t v) const { return int32_t(v < Min ? Min : v > Max ? Max : v); }
};

namespace limits {
inline constexpr TIntRange Edge{64, 16000};       // longest side in pixels
inline constexpr TIntRange Quality{40, 100};      // JPEG quality
inline constexpr TIntRange LimitKB{0, 99999};     // size limit, 0 = none
inline constexpr TIntRange StampOpacity{1, 100};  // percent
inline constexpr TIntRange StampPercent{1, 25};   // text height, percent of the shorter side
inline constexpr TIntRange StampMargin{0, 20};    // percent of the shorter side
inline constexpr TIntRange StampPosition{0, 8};   // row * 3 + column
inline constexpr TIntRange Profile{0, 3};         // selected profile
inline constexpr TIntRange Jobs{1, 256};          // images processed at a time (command line)
inline constexpr int32_t ProfileNameChars = 28;   // UTF-8 characters
inline constexpr int32_t CaptionChars = 140;
inline constexpr int32_t NamePartChars = 40;      // prefix and suffix
} // namespace limits

} // namespace pm
