#include "platform/Folders.h"

#include <algorithm>

#include "platform/Environment.h"

// XDG base-directory rules: the variable counts only when it is set, non-empty
// and absolute; otherwise the fallback below $HOME. Temporary copies are cache
// data, so they go below the cache base where backup tools skip them.
namespace pm::platform {
namespace {

constexpr std::string_view kAppPath = "Tolvane/photoMinify/9";

std::filesystem::path AppFolderBelow(const std::filesystem::path& base) {
    if (base.empty()) return {};
    return std::filesystem::path(JoinPath(base.string(), kAppPath));
}

} // namespace

std::filesystem::path XdgUserFolder(const char* variable, const char* homeFallback) {
    if (const char* xdg = EnvironmentValue(variable); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = NonEmptyEnvironmentValue("HOME")) return JoinPath(home, homeFallback);
    return {};
}

std::vector<std::filesystem::path> XdgSystemFolders(const char* variable, const char* fallback) {
    const char* value = NonEmptyEnvironmentValue(variable);
    std::string_view list = value ? value : fallback;
    std::vector<std::filesystem::path> folders;
    while (!list.empty()) {
        const size_t colon = std::min(list.find(':'), list.size());
        const std::string_view entry = list.substr(0, colon);
        if (entry.starts_with('/')) folders.emplace_back(entry);
        list.remove_prefix(std::min(colon + 1, list.size()));
    }
    return folders;
}

std::filesystem::path AppDataFolder() { return AppFolderBelow(XdgUserFolder("XDG_CONFIG_HOME", ".config")); }

std::filesystem::path CacheFolder() { return AppFolderBelow(XdgUserFolder("XDG_CACHE_HOME", ".cache")); }

std::filesystem::path UserCacheBase() { return XdgUserFolder("XDG_CACHE_HOME", ".cache"); }

// The first absolute entry of $XDG_CONFIG_DIRS, /etc/xdg when there is none.
std::filesystem::path MachineConfigBase() {
    const std::vector<std::filesystem::path> folders = XdgSystemFolders("XDG_CONFIG_DIRS", "/etc/xdg");
    return folders.empty() ? std::filesystem::path("/etc/xdg") : folders.front();
}

} // namespace pm::platform
