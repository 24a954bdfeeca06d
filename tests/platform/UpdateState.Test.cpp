#include <gtest/gtest.h>

#include "platform/UpdateState.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace pm;
namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one scope.
class TEnv {
public:
    TEnv(const char* name, std::optional<std::string> value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~TEnv() {
        if (FOld) setenv(FName, FOld->c_str(), 1);
        else unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

class UpdateState : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pm-state-XXXXXX").string();
        FDir = ::mkdtemp(tmpl.data());
        FState.emplace("XDG_STATE_HOME", FDir.string());
    }
    void TearDown() override {
        FState.reset();
        std::error_code ec;
        fs::permissions(FDir, fs::perms::owner_all, ec);
        fs::remove_all(FDir, ec);
    }
    fs::path File() const { return FDir / "Tolvane/Update/photoMinify"; }
    void Write(const std::string& text) {
        fs::create_directories(File().parent_path());
        std::ofstream(File(), std::ios::binary) << text;
    }
    std::string Read() const {
        std::ifstream in(File(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path FDir;
    std::optional<TEnv> FState;
};

TEST(UpdateStateLocation, FollowsTheXdgStateRules) {
    struct Case {
        std::optional<std::string> state, home, appId;
        std::string expected;
    } cases[] = {
        {"/s", "/h", "photoMinify", "/s/Tolvane/Update/photoMinify"},
        {"/s/", "/h", "photoMinify", "/s/Tolvane/Update/photoMinify"},
        {"relative", "/h", "photoMinify", "/h/.local/state/Tolvane/Update/photoMinify"},
        {"", "/h", "photoMinify", "/h/.local/state/Tolvane/Update/photoMinify"},
        {std::nullopt, "/h", "photoMinify", "/h/.local/state/Tolvane/Update/photoMinify"},
        {std::nullopt, std::nullopt, "photoMinify", ""},
        {"/s", "/h", "", ""},
        {"/s", "/h", "..", ""},
        {"/s", "/h", "../x", ""},
    };
    for (const Case& c : cases) {
        const TEnv state("XDG_STATE_HOME", c.state), home("HOME", c.home);
        EXPECT_EQ(UpdateRegistryKey(*c.appId), c.expected) << c.state.value_or("(unset)") << " " << *c.appId;
    }
}

TEST_F(UpdateState, MissingStoreReadsAsNoSchedule) {
    EXPECT_EQ(LoadUpdateRegistryState("photoMinify"), TUpdateRegistryState{});
}

TEST_F(UpdateState, SaveWritesAllThreeValuesAndLoadsThemBack) {
    const TUpdateRegistryState state{1790000000, -5, true};
    SaveUpdateRegistryState("photoMinify", state);
    EXPECT_EQ(Read(), "NextCheckUtc=1790000000\nUserPauseUntilUtc=-5\nSilentErrors=1\n");
    EXPECT_EQ(LoadUpdateRegistryState("photoMinify"), state);

    SaveUpdateRegistryState("photoMinify", {});
    EXPECT_EQ(Read(), "NextCheckUtc=0\nUserPauseUntilUtc=0\nSilentErrors=0\n");
    EXPECT_EQ(LoadUpdateRegistryState("photoMinify"), TUpdateRegistryState{});
}

TEST_F(UpdateState, ValuesThatAreNotNumbersReadAsZero) {
    struct Case {
        const char* text;
        TUpdateRegistryState expected;
    } cases[] = {
        {"NextCheckUtc=abc\nUserPauseUntilUtc=12x\nSilentErrors=yes\n", {0, 0, false}},
        {"NextCheckUtc=\nUserPauseUntilUtc=99999999999999999999\n", {0, 0, false}},
        {"NextCheckUtc= 42 \r\nUserPauseUntilUtc=+7\r\nSilentErrors=7\r\n", {42, 7, true}},
        {"nextcheckutc=1\nSILENTERRORS=1\n", {1, 0, true}},
        {"NextCheckUtc=1\nNextCheckUtc=2\n", {1, 0, false}},
        {"garbage\n=5\nOther=3\nUserPauseUntilUtc=9", {0, 9, false}},
        {"SilentErrors=0\n", {0, 0, false}},
    };
    for (const Case& c : cases) {
        Write(c.text);
        EXPECT_EQ(LoadUpdateRegistryState("photoMinify"), c.expected) << c.text;
    }
}

TEST_F(UpdateState, StoreThatCannotBeOpenedReadsZeroAndTakesNothing) {
    // A folder where the file belongs: nothing to read, nothing can replace it.
    fs::create_directories(File());
    EXPECT_EQ(LoadUpdateRegistryState("photoMinify"), TUpdateRegistryState{});
    SaveUpdateRegistryState("photoMinify", {5, 6, true});
    EXPECT_TRUE(fs::is_directory(File()));

    // A file where the folders belong.
    fs::remove_all(FDir / "Tolvane");
    std::ofstream(FDir / "Tolvane") << "x";
    SaveUpdateRegistryState("photoMinify", {5, 6, true});
    EXPECT_EQ(LoadUpdateRegistryState("photoMinify"), TUpdateRegistryState{});
}

} // namespace
