#include "options/Resize.IniFile.h"

#include "base/Text.h"

#include <algorithm>
#include <limits>

namespace pm {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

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

TIniFile TIniFile::Parse(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    TIniFile ini;
    Section* current = nullptr; // null before the first section and inside an ignored one
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (ini.FindSection(name) != nullptr) {
                current = nullptr;
            } else {
                ini.FSections.push_back(Section{std::string(name), {}});
                current = &ini.FSections.back();
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, eq));
        bool seen = false;
        for (const auto& [k, v] : current->Entries) seen = seen || SameTextAscii(k, key);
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

void TIniFile::Set(std::string_view section, std::string_view key, std::string value) {
    Section* s = FindSection(section);
    if (s == nullptr) {
        FSections.push_back(Section{std::string(section), {}});
        s = &FSections.back();
    }
    for (auto& [k, v] : s->Entries) {
        if (SameTextAscii(k, key)) {
            v = std::move(value);
            return;
        }
    }
    s->Entries.emplace_back(std::string(key), std::move(value));
}

std::string TIniFile::Text() const {
    std::string out(kBom);
    for (const Section& s : FSections) {
        out += '[';
        out += s.Name;
        out += "]\r\n";
        for (const auto& [k, v] : s.Entries) {
            out += k;
            out += '=';
            out += v;
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

} // namespace pm
