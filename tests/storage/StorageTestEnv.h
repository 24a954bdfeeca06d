#pragma once
// A private cache and config folder per test, so no test touches the real
// home, plus small file helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "options/Resize.Folders.h"

namespace pmtest {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Sets the last-write time to now + offset (negative: in the past).
inline void SetWriteTime(const fs::path& p, std::chrono::nanoseconds offset) {
    const auto now = std::chrono::system_clock::now().time_since_epoch() + offset;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ns / 1000000000);
    times[1].tv_nsec = long(ns % 1000000000);
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pm-storage-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        fs::create_directories(base_ / "cache");
        fs::create_directories(base_ / "config");
        fs::create_directories(base_ / "work");
        ::setenv("XDG_CACHE_HOME", (base_ / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base_, ec);
    }
    // A folder outside the cache for the test's own files.
    fs::path Work() const { return base_ / "work"; }
    fs::path Base() const { return base_; }

private:
    fs::path base_;
};

} // namespace pmtest
