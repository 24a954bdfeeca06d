#pragma once
// The INI dialect of the update information and of Proxy.ini: "[Section]"
// headers, "Key=Value" lines, names compared without regard to ASCII case,
// white space around names and values ignored, lines that begin with ";"
// ignored, and of a section that occurs twice only its first occurrence counts.
// Lines outside any section and lines without "=" are ignored.
#include "base/Text.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pm {

class TIniText {
public:
    // Parses raw file bytes (any encoding DecodeText accepts).
    static TIniText Parse(std::string_view bytes);

    bool HasSection(std::string_view section) const;
    // The trimmed value of the first occurrence of key in section, or nothing
    // when the section or key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // Like Find, but empty text for a missing key.
    std::string Read(std::string_view section, std::string_view key) const;

private:
    struct TSection {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Values;
    };
    const TSection* Section(std::string_view name) const;

    std::vector<TSection> FSections;
};

} // namespace pm
