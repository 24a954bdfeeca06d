#pragma once
// The settings file's INI dialect, read and written by the program itself so
// that the format does not depend on a library's quirks.
//
// Reading: an optional UTF-8 byte-order mark is skipped; lines end at CR, LF or
// CR LF and are trimmed (blanks are bytes up to 0x20); empty lines and lines
// starting with ";" are ignored; "[name]" starts a section (name trimmed); a
// second section of the same name is ignored with all its lines; other lines
// are key=value, split at the first "=", both trimmed; lines before the first
// section and lines without "=" are ignored. Section and key names compare
// without regard to ASCII case. Of a key repeated within one section the first
// value counts, as with sections.
//
// Writing: byte-order mark, "[name]", "key=value" lines, CR LF, and an empty
// line after every section.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pm {

// An integer value: optional sign, then decimal digits only; nullopt for
// anything else. A number beyond the 32-bit range is taken as the nearest
// 32-bit value, so that the field's range correction then applies
// (Pixel=99999999999 is the largest edge, not the default).
std::optional<int32_t> ParseIniInteger(std::string_view text);

class TIniFile {
public:
    static TIniFile Parse(std::string_view text);

    // Value of key in section; nullptr when the section or the key is missing.
    const std::string* Find(std::string_view section, std::string_view key) const;

    // Sets key in section; new sections and keys are appended in call order.
    void Set(std::string_view section, std::string_view key, std::string value);

    // The whole file as written to disk.
    std::string Text() const;

private:
    struct Section {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Entries;
    };
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;

    std::vector<Section> FSections;
};

} // namespace pm
