#pragma once
// Dotted version texts ("9.0.0.0"), the build numbers derived from them, and
// the version data of this build.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pm {

// A 32-bit integer in decimal with an optional sign, or hexadecimal after a
// "0x" prefix; nothing else (no blanks, no trailing letters, no overflow).
bool ParseIntText(std::string_view text, int32_t& value);

// Trimmed text split at every "."; pieces one to four, trimmed, must each be a
// 32-bit integer; missing pieces are 0, pieces after the fourth are ignored.
// "9.1" reads as 9,1,0,0; "", "9..1" and "9.x" fail.
bool ParseVersion(std::string_view text, std::array<int32_t, 4>& parts);

// Left minus right at the first differing component; 0 when equal or when
// either side fails ParseVersion. Only the sign carries meaning.
int64_t CompareVersions(std::string_view left, std::string_view right);

// a*1000 + b*100 + c*10 + d; 0 when parsing fails or the sum leaves the
// 32-bit range. "9.0.0.0" gives 9000.
int32_t VersionToBuild(std::string_view version);

// This build's four-part version ("9.0.0.0") and product name.
std::string ExeVersionText();
std::string DefaultProductName();

} // namespace pm
