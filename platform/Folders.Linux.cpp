#include "platform/Folders.h"

#include <cstdlib>

// XDG base-directory rules: the variable counts only when it is set, non-empty
// and absolute; otherwise the fallback below $HOME. Temporary copies are cache
// data, so they go below the cache base where backup tools skip them.
namespace pm::platform {
namespace {

constexpr std::string_view kAppPath = "Tolvane/photoMinify/9";

std::string BaseFolder(const char* xdgVariable, std::string_view homeSubfolder) {
    if (const char* xdg = std::getenv(xdgVariable); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return JoinPath(home, homeSubfolder);
    return {};
}

std::filesystem::path AppFolderBelow(const std::string& base) {
    if (base.empty()) return {};
    return std::filesystem::path(JoinPath(base, kAppPath));
}

} // namespace

std::filesystem::path AppDataFolder() { return AppFolderBelow(BaseFolder("XDG_CONFIG_HOME", ".config")); }

std::filesystem::path CacheFolder() { return AppFolderBelow(BaseFolder("XDG_CACHE_HOME", ".cache")); }

std::filesystem::path UserCacheBase() { return BaseFolder("XDG_CACHE_HOME", ".cache"); }

// The first absolute entry of $XDG_CONFIG_DIRS (relative entries are invalid
// by the XDG rules), /etc/xdg when there is none.
std::filesystem::path MachineConfigBase() {
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') return std::filesystem::path(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return "/etc/xdg";
}

} // namespace pm::platform
