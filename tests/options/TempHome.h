#pragma once
// Test helpers: set or unset environment variables for one scope, and a
// temporary home whose config and cache bases are fresh folders, so that no
// test touches the real home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pm::test {

class TEnv {
public:
    TEnv() = default;
    TEnv(const TEnv&) = delete;
    TEnv& operator=(const TEnv&) = delete;
    ~TEnv() {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) Apply(it->first.c_str(), it->second);
    }
    // nullptr unsets the variable.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        Apply(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

private:
    static void Apply(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

class TTempHome {
public:
    TTempHome() {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "pm-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FRoot = pattern;
        FEnv.Set("HOME", (FRoot / "home").c_str());
        FEnv.Set("XDG_CONFIG_HOME", (FRoot / "config").c_str());
        FEnv.Set("XDG_CACHE_HOME", (FRoot / "cache").c_str());
    }
    ~TTempHome() {
        // Tests may leave read-only folders behind; make them removable again.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(FRoot, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(FRoot, ec);
    }
    const std::filesystem::path& Root() const { return FRoot; }
    std::filesystem::path AppFolder() const { return FRoot / "config/Tolvane/photoMinify/9"; }
    std::filesystem::path SettingsFile() const { return AppFolder() / "photoMinify.ini"; }
    TEnv& Env() { return FEnv; }

private:
    std::filesystem::path FRoot;
    TEnv FEnv;
};

} // namespace pm::test
