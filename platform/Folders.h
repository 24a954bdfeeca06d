#pragma once
// Base folders of the operating system. The callers add the error message and
// the file names; this layer only knows where the platform keeps
// configuration and cache data.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The XDG base-directory rules, the one place that knows them. A user's base
// folder: the variable's value when it is set and absolute, else
// homeFallback below $HOME; empty when neither is known.
std::filesystem::path XdgUserFolder(const char* variable, const char* homeFallback);

// A list of system folders: the absolute entries of the variable's
// colon-separated value, or of fallback's when the variable is unset or
// empty (relative entries are invalid by the rules and skipped).
std::vector<std::filesystem::path> XdgSystemFolders(const char* variable, const char* fallback);

} // namespace pm::platform
