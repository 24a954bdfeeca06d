#include "options/Resize.Folders.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "base/Text.h"
#include "platform/Environment.h"
#include "platform/Folders.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>

namespace pm {
namespace {

constexpr const char* kNoAppFolder = TrNoop("Der lokale Anwendungsordner ist nicht verfügbar.");

std::filesystem::path Required(std::filesystem::path folder) {
    if (folder.empty()) throw Error(Tr(kNoAppFolder));
    return folder;
}

// Languages whose usual decimal separator is a comma, and the territories that
// differ from their language. Taken from the C library's locale sources, kept
// here so that no locale has to be generated on the machine.
constexpr std::string_view kCommaLanguages[] = {
    "ab", "agr", "an", "ast", "ayc", "az", "be", "bg", "br", "bs", "ca", "ce", "crh", "cs", "csb",
    "cv", "da", "de", "dsb", "el", "es", "et", "eu", "ff", "fi", "fo", "fr", "fur", "fy", "gl",
    "hr", "hsb", "ht", "hu", "ia", "id", "is", "it", "ka", "kab", "kk", "kl", "ku", "ky", "lb",
    "li", "lij", "ln", "lt", "lv", "mg", "mhr", "mk", "mn", "nb", "nds", "nl", "nn", "no", "oc",
    "os", "pap", "pl", "pt", "quz", "ro", "ru", "rw", "sah", "sc", "se", "sgs", "sk", "sl", "sq",
    "sr", "sv", "szl", "tg", "tr", "tt", "uk", "vi", "wa", "wo"};

struct TerritoryRule {
    std::string_view Language, Territory;
    char Separator;
};
constexpr TerritoryRule kTerritoryRules[] = {
    {"de", "CH", '.'}, {"de", "LI", '.'}, {"fr", "CH", '.'}, {"it", "CH", '.'}, {"az", "IR", '.'},
    {"es", "DO", '.'}, {"es", "GT", '.'}, {"es", "HN", '.'}, {"es", "MX", '.'}, {"es", "NI", '.'},
    {"es", "PA", '.'}, {"es", "PR", '.'}, {"es", "SV", '.'}, {"es", "US", '.'}, {"en", "DK", ','},
};

std::atomic<char>& Separator() {
    static std::atomic<char> separator{DecimalSeparatorFromEnvironment()};
    return separator;
}

} // namespace

std::filesystem::path AppDataFolder() { return Required(platform::AppDataFolder()); }

std::filesystem::path CacheFolder() { return Required(platform::CacheFolder()); }

std::filesystem::path SettingsFileName() { return AppDataFolder() / "photoMinify.ini"; }

bool IsSupportedImage(const std::string& nameOrPath) {
    // Both separators: names may come in Windows form; a backslash left in an
    // extension could never match anyway.
    const size_t slash = nameOrPath.find_last_of("/\\");
    const std::string_view name =
        std::string_view(nameOrPath).substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string needle = ";*";
    needle += LowerAscii(name.substr(dot));
    needle.push_back(';');
    return std::string_view(kSupportedExtensions).find(needle) != std::string_view::npos;
}

std::vector<std::filesystem::path> ImagesInFolder(const std::filesystem::path& folder, std::error_code& error) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    error.clear();
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && IsSupportedImage(it->path().string())) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string SizeText(int64_t bytes, char separator) {
    const bool kb = bytes < 1048576;
    const uint64_t unit = kb ? 1024 : 1048576;
    const uint64_t scale = kb ? 10 : 100; // one or two decimals
    const uint64_t magnitude = bytes < 0 ? 0 - uint64_t(bytes) : uint64_t(bytes);
    // Rounded in integers, half away from zero at the last shown decimal; split
    // into quotient and remainder so that no product can overflow.
    const uint64_t scaled = magnitude / unit * scale + (magnitude % unit * scale + unit / 2) / unit;
    std::string out = bytes < 0 && scaled != 0 ? "-" : "";
    out += std::to_string(scaled / scale);
    uint64_t fraction = scaled % scale;
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        if (!kb && digits.size() < 2) digits.insert(0, 1, '0');
        while (digits.back() == '0') digits.pop_back();
        out += separator;
        out += digits;
    }
    out += kb ? " KB" : " MB";
    return out;
}

std::string SizeText(int64_t bytes) { return SizeText(bytes, Separator().load(std::memory_order_relaxed)); }

void SetDecimalSeparator(char separator) { Separator().store(separator, std::memory_order_relaxed); }

char DecimalSeparator() { return Separator().load(std::memory_order_relaxed); }

char DecimalSeparatorFromEnvironment() {
    std::string_view value;
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        if (const char* v = platform::NonEmptyEnvironmentValue(name)) {
            value = v;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    const std::string_view head = value.substr(0, value.find_first_of(".@"));
    const size_t underscore = head.find('_');
    const std::string language = LowerAscii(head.substr(0, underscore));
    std::string territory;
    if (underscore != std::string_view::npos)
        for (char c : head.substr(underscore + 1)) territory.push_back(char(std::toupper((unsigned char)c)));
    for (const TerritoryRule& rule : kTerritoryRules)
        if (rule.Language == language && rule.Territory == territory) return rule.Separator;
    for (std::string_view comma : kCommaLanguages)
        if (comma == language) return ',';
    return '.';
}

} // namespace pm
