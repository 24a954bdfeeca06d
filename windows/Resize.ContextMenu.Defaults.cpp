// Default applications that registrations of photoMinify 9.0 wrote into the
// user's mimeapps.list: their application entry listed the picture types, and
// they kept each type's earlier default by naming it there. Entries written
// now list no types, so nothing is added any more; removal still takes
// exactly those lines away. mimeapps.list is edited line by line so that the
// user's comments and order stay.
#include "windows/Resize.ContextMenu.h"

namespace pm {
namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct TLine {
    std::string_view Text; // without the line break
    size_t Begin = 0;      // of the line
    size_t End = 0;        // after its line break
};

std::vector<TLine> Lines(std::string_view text) {
    std::vector<TLine> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({text.substr(pos, end - pos), pos, next});
        pos = next;
    }
    return lines;
}

bool IsGroupHeader(std::string_view line) {
    line = Trim(line);
    return line.starts_with('[') && line.ends_with(']');
}

// "type=a.desktop;" says the same as "type = a.desktop".
bool SaysDefault(std::string_view line, const std::string& type, const std::string& id) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != type) return false;
    std::string_view value = Trim(line.substr(eq + 1));
    while (value.ends_with(';')) value.remove_suffix(1);
    return Trim(value) == id;
}

} // namespace

std::string WithoutDefaults(std::string_view mimeapps, const std::vector<std::pair<std::string, std::string>>& kept,
                            bool removeEmptyGroup) {
    const std::vector<TLine> lines = Lines(mimeapps);
    std::vector<bool> drop(lines.size(), false);
    bool inGroup = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsGroupHeader(lines[i].Text)) {
            inGroup = Trim(lines[i].Text) == kDefaultsGroup;
            continue;
        }
        if (!inGroup) continue;
        for (const auto& [type, id] : kept)
            if (SaysDefault(lines[i].Text, type, id)) drop[i] = true;
    }
    if (removeEmptyGroup) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (Trim(lines[i].Text) != kDefaultsGroup) continue;
            // A group put first keeps the user's comments after it: only keys count.
            bool keys = false;
            for (size_t j = i + 1; j < lines.size() && !IsGroupHeader(lines[j].Text); ++j) {
                const std::string_view text = Trim(lines[j].Text);
                keys = keys || (!drop[j] && !text.starts_with('#') && text.find('=') != std::string_view::npos);
            }
            if (!keys) drop[i] = true;
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!drop[i]) out.append(mimeapps.substr(lines[i].Begin, lines[i].End - lines[i].Begin));
    return out;
}

} // namespace pm
