#include "update/Tolvane.IniText.h"

namespace pm {

TIniText TIniText::Parse(std::string_view bytes) {
    const std::string text = DecodeText(bytes);
    TIniText ini;
    TSection* current = nullptr; // null: outside a section, or in a repeated one
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = TrimText(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            const std::string name = TrimText(std::string_view(line).substr(1, line.size() - 2));
            if (ini.Section(name)) {
                current = nullptr;
            } else {
                ini.FSections.push_back({name, {}});
                current = &ini.FSections.back();
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;
        current->Values.emplace_back(TrimText(std::string_view(line).substr(0, eq)),
                                     TrimText(std::string_view(line).substr(eq + 1)));
    }
    return ini;
}

const TIniText::TSection* TIniText::Section(std::string_view name) const {
    for (const TSection& s : FSections)
        if (SameTextAscii(s.Name, name)) return &s;
    return nullptr;
}

bool TIniText::HasSection(std::string_view section) const { return Section(section) != nullptr; }

std::optional<std::string> TIniText::Find(std::string_view section, std::string_view key) const {
    if (const TSection* s = Section(section))
        for (const auto& [k, v] : s->Values)
            if (SameTextAscii(k, key)) return v;
    return std::nullopt;
}

std::string TIniText::Read(std::string_view section, std::string_view key) const {
    return Find(section, key).value_or(std::string());
}

} // namespace pm
