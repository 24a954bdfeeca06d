#include "base/Translate.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace pm {
namespace {

// A loaded .mo file: the originals and their translations point into Data.
struct TCatalogue {
    std::string Data;
    std::unordered_map<std::string_view, std::string_view> Entries;
};

// Replaced only by LoadTranslations/LoadCatalogue at start; read by every thread.
std::unique_ptr<TCatalogue>& Current() {
    static std::unique_ptr<TCatalogue> catalogue;
    return catalogue;
}

uint32_t Word(const std::string& data, size_t at, bool swap) {
    uint32_t v = 0;
    std::memcpy(&v, data.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
}

// Parses the GNU .mo layout: magic, revision, count, offsets of the original
// and translation tables, each entry a (length, offset) pair of a
// NUL-terminated string. Every offset is checked against the file.
std::unique_ptr<TCatalogue> Parse(std::string data) {
    if (data.size() < 28) return nullptr;
    uint32_t magic = 0;
    std::memcpy(&magic, data.data(), 4);
    const bool swap = magic == 0xde120495u;
    if (magic != 0x950412deu && !swap) return nullptr;
    const uint32_t count = Word(data, 8, swap);
    const uint64_t originals = Word(data, 12, swap);
    const uint64_t translations = Word(data, 16, swap);
    if (originals + uint64_t(count) * 8 > data.size() || translations + uint64_t(count) * 8 > data.size())
        return nullptr;
    auto catalogue = std::make_unique<TCatalogue>();
    catalogue->Data = std::move(data);
    const std::string& d = catalogue->Data;
    auto text = [&](uint64_t table, uint32_t i, std::string_view& out) {
        const uint64_t length = Word(d, size_t(table + i * 8), swap);
        const uint64_t offset = Word(d, size_t(table + i * 8 + 4), swap);
        if (offset + length >= d.size() || d[size_t(offset + length)] != '\0') return false;
        out = std::string_view(d.data() + offset, size_t(length));
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view original;
        std::string_view translation;
        if (!text(originals, i, original) || !text(translations, i, translation)) return nullptr;
        // A plural entry is "singular\0plural"; it is looked up by its singular.
        original = original.substr(0, original.find('\0'));
        if (original.empty() || translation.empty()) continue; // header, untranslated
        catalogue->Entries.emplace(original, translation);
    }
    return catalogue;
}

} // namespace

std::string RequestedLanguage(const std::function<const char*(const char*)>& getEnv) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getEnv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string v(value);
        if (std::strcmp(name, "LANGUAGE") == 0) v = v.substr(0, v.find(':'));
        v = v.substr(0, v.find_first_of(".@"));
        if (!v.empty()) return v;
    }
    return "C";
}

std::string ProgramLanguage(const std::string& requested) {
    const bool german = requested.size() >= 2 && (requested[0] | 0x20) == 'd' && (requested[1] | 0x20) == 'e' &&
                        (requested.size() == 2 || requested[2] == '_' || requested[2] == '-');
    return german ? "de" : "en";
}

bool LoadCatalogue(const std::filesystem::path& file) {
    if (file.empty()) {
        Current().reset();
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<TCatalogue> parsed = Parse(std::move(data));
    if (!parsed) return false;
    Current() = std::move(parsed);
    return true;
}

std::string LoadTranslations(const std::string& requested, const std::vector<std::filesystem::path>& localeFolders) {
    const std::string language = ProgramLanguage(requested);
    Current().reset();
    if (language == "de") return language;
    for (const std::filesystem::path& folder : localeFolders) {
        const std::filesystem::path file = folder / language / "LC_MESSAGES" / "photominify.mo";
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec) && LoadCatalogue(file)) return language;
    }
    return "de";
}

const char* Tr(const char* german) {
    const std::unique_ptr<TCatalogue>& catalogue = Current();
    if (!catalogue) return german;
    const auto found = catalogue->Entries.find(std::string_view(german));
    return found == catalogue->Entries.end() ? german : found->second.data();
}

std::string Fill(std::string_view text, std::initializer_list<std::string_view> arguments) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const size_t n = size_t(text[i + 1] - '1');
            if (n < arguments.size()) {
                out += *(arguments.begin() + n);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

const char* TrN(const char* singular, const char* plural, int64_t n) {
    const std::unique_ptr<TCatalogue>& catalogue = Current();
    const bool one = n == 1;
    if (catalogue) {
        const auto found = catalogue->Entries.find(std::string_view(singular));
        if (found != catalogue->Entries.end()) {
            // Forms are NUL-separated: "one\0other".
            const std::string_view forms = found->second;
            const size_t split = forms.find('\0');
            if (one || split == std::string_view::npos) return forms.data();
            return forms.data() + split + 1;
        }
    }
    return one ? singular : plural;
}

} // namespace pm
