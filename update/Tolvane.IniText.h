#pragma once
// The INI dialect of the update information and of Proxy.ini: "[Section]"
// headers, "Key=Value" lines, names compared without regard to ASCII case,
// white space around names and values ignored, lines that begin with ";"
// ignored, and of a section that occurs twice only its first occurrence counts.
// Lines outside any section and lines without "=" are ignored.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pm {

// Removes leading and trailing white space and control characters (every
// byte up to 0x20, and 0x7F). Multi-byte UTF-8 sequences are left alone.
std::string TrimText(std::string_view text);

// ASCII case-insensitive equality; bytes above 0x7F compare exactly.
bool SameTextAscii(std::string_view a, std::string_view b) noexcept;

// Turns the raw bytes of a text file into UTF-8. A byte-order mark selects
// UTF-8, UTF-16 LE or UTF-16 BE (the mark is dropped). Without a mark, bytes
// that are valid UTF-8 are taken as they are; anything else is read as
// Windows-1252, the code page such files are written in on the maker's side.
// Broken UTF-16 (odd length, lone surrogates) and broken UTF-8 after a UTF-8
// mark become U+FFFD rather than failing, so one damaged line cannot hide the
// rest of the file.
std::string DecodeText(std::string_view bytes);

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
