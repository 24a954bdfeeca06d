#pragma once
// The one INI reader and writer of the program, for its own settings file and
// for the files it reads from elsewhere.
//
// Reading, in every dialect: lines end at CR, LF or CR LF and are trimmed
// (the blanks of base/Text.h); empty lines and lines starting with ";" are
// ignored; "[name]" starts a section (name trimmed), and a second section of
// the same name is ignored with all its lines; other lines are key=value, split
// at the first "=", both trimmed; lines without "=" and, where there are
// sections, lines before the first one are ignored. Section and key names
// compare without regard to ASCII case, and of a key repeated within one
// section the first value counts.
//
// What differs between the files is the dialect: how the bytes become text,
// whether there are sections at all, and how the file is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pm {

enum class TIniEncoding {
    Bytes,    // taken as they are; a byte-order mark is part of the first line
    Utf8Mark, // an optional UTF-8 byte-order mark is skipped, the rest taken as it is
    AnyText,  // DecodeText: UTF-8 or UTF-16 after a mark, else UTF-8 or Windows-1252
};

struct TIniDialect {
    TIniEncoding Encoding;
    // false: no sections; every key=value line belongs to the one nameless
    // section "", and a line in brackets is just a line without "=".
    bool Sections;
    // Writing: a UTF-8 byte-order mark first, the line end, and an empty line
    // after every section.
    bool WriteMark;
    std::string_view LineEnd;
    bool BlankLineAfterSection;
};

// The program's own settings file, read and written by the program alone.
inline constexpr TIniDialect kSettingsIni{TIniEncoding::Utf8Mark, true, true, "\r\n", true};
// Files written by hand or by other tools, often on Windows: the update
// information and Proxy.ini. Read only.
inline constexpr TIniDialect kForeignIni{TIniEncoding::AnyText, true, false, "\r\n", true};
// A flat list of Name=Value lines standing for one registry key: the update
// schedule.
inline constexpr TIniDialect kValueList{TIniEncoding::Bytes, false, false, "\n", false};

// An integer value: optional sign, then decimal digits only; nullopt for
// anything else. A number beyond the 32-bit range is taken as the nearest
// 32-bit value, so that the field's range correction then applies
// (Pixel=99999999999 is the largest edge, not the default).
std::optional<int32_t> ParseIniInteger(std::string_view text);

class TIniFile {
public:
    explicit TIniFile(const TIniDialect& dialect) : FDialect(dialect) {}

    static TIniFile Parse(std::string_view bytes, const TIniDialect& dialect);

    bool HasSection(std::string_view section) const { return FindSection(section) != nullptr; }
    // Value of key in section; nullptr when the section or the key is missing.
    const std::string* Find(std::string_view section, std::string_view key) const;
    // Like Find, but empty text for a missing key.
    std::string Read(std::string_view section, std::string_view key) const;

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

    TIniDialect FDialect;
    std::vector<Section> FSections;
};

} // namespace pm
