#include "platform/Folders.h"

#include <cstdlib>
#include <string>

// Both folders live below %LOCALAPPDATA%; the cache is a subfolder of the
// application folder. Read as UTF-16 so that non-ANSI user names survive.
namespace pm::platform {
namespace {

std::wstring AppFolderW() {
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (base == nullptr || base[0] == L'\0') return {};
    std::wstring out(base);
    if (out.back() != L'\\' && out.back() != L'/') out.push_back(L'\\');
    out += L"Tolvane\\photoMinify\\9";
    return out;
}

} // namespace

std::filesystem::path AppDataFolder() { return std::filesystem::path(AppFolderW()); }

std::filesystem::path CacheFolder() {
    const std::wstring app = AppFolderW();
    if (app.empty()) return {};
    return std::filesystem::path(app + L"\\Cache");
}

} // namespace pm::platform
