#include "update/Tolvane.Version.h"

#include "base/Text.h"

#include <vector>

#ifndef PM_VERSION_TEXT
#define PM_VERSION_TEXT "0.0.0.0"
#endif
#ifndef PM_PRODUCT_NAME
#define PM_PRODUCT_NAME "photoMinify"
#endif

namespace pm {

bool ParseIntText(std::string_view text, int32_t& value) {
    value = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    const int64_t limit = negative ? int64_t(0x80000000) : int64_t(0x7FFFFFFF);
    int64_t v = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        v = v * base + digit;
        if (v > limit) return false;
    }
    value = int32_t(negative ? -v : v);
    return true;
}

bool ParseVersion(std::string_view text, std::array<int32_t, 4>& parts) {
    parts = {0, 0, 0, 0};
    const std::string trimmed = TrimText(text);
    if (trimmed.empty()) return false;
    std::string_view rest = trimmed;
    for (size_t i = 0; i < 4; ++i) {
        const size_t dot = rest.find('.');
        if (!ParseIntText(TrimText(rest.substr(0, dot)), parts[i])) {
            parts = {0, 0, 0, 0};
            return false;
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return true;
}

int64_t CompareVersions(std::string_view left, std::string_view right) {
    std::array<int32_t, 4> l{}, r{};
    if (!ParseVersion(left, l) || !ParseVersion(right, r)) return 0;
    for (size_t i = 0; i < 4; ++i)
        if (l[i] != r[i]) return int64_t(l[i]) - int64_t(r[i]);
    return 0;
}

int32_t VersionToBuild(std::string_view version) {
    std::array<int32_t, 4> p{};
    if (!ParseVersion(version, p)) return 0;
    const int64_t build = int64_t(p[0]) * 1000 + int64_t(p[1]) * 100 + int64_t(p[2]) * 10 + p[3];
    return (build < INT32_MIN || build > INT32_MAX) ? 0 : int32_t(build);
}

std::string ExeVersionText() { return PM_VERSION_TEXT; }
std::string DefaultProductName() { return PM_PRODUCT_NAME; }

} // namespace pm
