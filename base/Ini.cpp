#include "base/Ini.h"

#include "base/Text.h"

#include <algorithm>
#include <limits>

namespace pm {
namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

} // namespace

std::optional<int32_t> ParseIniInteger(std::string_view text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative) value = -value;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

TIniFile TIniFile::Parse(std::string_view bytes, const TIniDialect& dialect) {
    std::string decoded;
    std::string_view text = bytes;
    if (dialect.Encoding == TIniEncoding::Utf8Mark && text.starts_with(kMark)) text.remove_prefix(kMark.size());
    if (dialect.Encoding == TIniEncoding::AnyText) text = decoded = DecodeText(bytes);

    TIniFile ini(dialect);
    // Null before the first section and inside an ignored one.
    Section* current = nullptr;
    if (!dialect.Sections) current = &ini.FSections.emplace_back(Section{std::string(), {}});
    while (!text.empty()) {
        // A CR LF pair ends one line and leaves an empty one, which is ignored.
        const size_t end = text.find_first_of("\r\n");
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (dialect.Sections && line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            current = ini.FindSection(name) != nullptr ? nullptr
                                                       : &ini.FSections.emplace_back(Section{std::string(name), {}});
            continue;
        }
        const size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, eq));
        const bool seen = std::any_of(current->Entries.begin(), current->Entries.end(),
                                      [&](const auto& entry) { return SameTextAscii(entry.first, key); });
        if (!seen) current->Entries.emplace_back(std::string(key), std::string(Trim(line.substr(eq + 1))));
    }
    return ini;
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
    for (const Section& s : FSections)
        if (SameTextAscii(s.Name, name)) return &s;
    return nullptr;
}

TIniFile::Section* TIniFile::FindSection(std::string_view name) {
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const std::string* TIniFile::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (s == nullptr) return nullptr;
    for (const auto& [k, v] : s->Entries)
        if (SameTextAscii(k, key)) return &v;
    return nullptr;
}

std::string TIniFile::Read(std::string_view section, std::string_view key) const {
    const std::string* value = Find(section, key);
    return value == nullptr ? std::string() : *value;
}

void TIniFile::Set(std::string_view section, std::string_view key, std::string value) {
    Section* s = FindSection(section);
    if (s == nullptr) s = &FSections.emplace_back(Section{std::string(section), {}});
    for (auto& [k, v] : s->Entries) {
        if (SameTextAscii(k, key)) {
            v = std::move(value);
            return;
        }
    }
    s->Entries.emplace_back(std::string(key), std::move(value));
}

std::string TIniFile::Text() const {
    std::string out(FDialect.WriteMark ? kMark : std::string_view());
    for (const Section& s : FSections) {
        if (FDialect.Sections) {
            out += '[';
            out += s.Name;
            out += ']';
            out += FDialect.LineEnd;
        }
        for (const auto& [k, v] : s.Entries) {
            out += k;
            out += '=';
            out += v;
            out += FDialect.LineEnd;
        }
        if (FDialect.BlankLineAfterSection) out += FDialect.LineEnd;
    }
    return out;
}

} // namespace pm
