#pragma once
// Base folders of the operating system. The callers add the error message and
// the file names; this layer only knows where the platform keeps
// configuration and cache data.
#include <filesystem>
#include <string>
#include <string_view>

namespace pm::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Joins two UTF-8 path parts: when the first already ends with a separator the
// second is appended directly, otherwise one separator goes between them.
inline std::string JoinPath(std::string_view first, std::string_view second) {
    std::string out(first);
    const bool endsWithSeparator =
        !out.empty() && (out.back() == kPathSeparator || (kPathSeparator == '\\' && out.back() == '/'));
    if (!endsWithSeparator) out.push_back(kPathSeparator);
    out.append(second);
    return out;
}

// Folder of the settings file; empty when the environment names no base folder.
std::filesystem::path AppDataFolder();

// Folder of the temporary copies; empty when the environment names no base folder.
std::filesystem::path CacheFolder();

// The user's base folder of cache data, shared by all programs; empty when
// the environment names none.
std::filesystem::path UserCacheBase();

// The machine-wide configuration folder that administrators write to.
std::filesystem::path MachineConfigBase();

} // namespace pm::platform
