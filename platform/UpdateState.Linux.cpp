#include "platform/UpdateState.h"

#include "base/Ini.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <charconv>
#include <filesystem>
#include <string_view>

// The file holds one "Name=Value" line per value, like the registry key it
// stands for (base/Ini.h's value list): value names compared without regard to
// ASCII case, the first occurrence counts, unknown lines are ignored.
namespace pm {
namespace {

std::string StateBase() { return platform::XdgUserFolder("XDG_STATE_HOME", ".local/state").string(); }

int64_t NumberOrZero(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

} // namespace

std::string UpdateRegistryKey(const std::string& appId) {
    if (appId.empty() || appId == "." || appId == ".." || appId.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return {};
    const std::string base = StateBase();
    if (base.empty()) return {};
    return platform::JoinPath(platform::JoinPath(base, "Tolvane/Update"), appId);
}

TUpdateRegistryState LoadUpdateRegistryState(const std::string& appId) noexcept {
    TUpdateRegistryState state;
    try {
        const std::string key = UpdateRegistryKey(appId);
        if (key.empty()) return state;
        const std::optional<std::string> text = platform::ReadWholeFile(key);
        if (!text) return state;
        const TIniFile values = TIniFile::Parse(*text, kValueList);
        const auto number = [&](const char* name) { return NumberOrZero(values.Read("", name)); };
        state.NextCheckUtc = number("NextCheckUtc");
        state.UserPauseUntilUtc = number("UserPauseUntilUtc");
        state.SilentErrors = number("SilentErrors") != 0;
    } catch (...) {
        return {};
    }
    return state;
}

void SaveUpdateRegistryState(const std::string& appId, const TUpdateRegistryState& state) noexcept {
    try {
        const std::string key = UpdateRegistryKey(appId);
        if (key.empty()) return;
        const std::filesystem::path file(key);
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return;
        TIniFile values(kValueList);
        values.Set("", "NextCheckUtc", std::to_string(state.NextCheckUtc));
        values.Set("", "UserPauseUntilUtc", std::to_string(state.UserPauseUntilUtc));
        values.Set("", "SilentErrors", state.SilentErrors ? "1" : "0");
        platform::WriteFileAtomic(file, values.Text());
    } catch (...) {
        // Nothing is stored; the next automatic check simply comes earlier.
    }
}

} // namespace pm
