#include <gtest/gtest.h>

#include "platform/Launcher.h"

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace pm;
namespace fs = std::filesystem;

namespace {

// Puts a stand-in xdg-open first on PATH that writes its arguments, one per
// line, to a file; restores PATH afterwards. Like the real one it takes
// exactly one argument and ends with status 1 for any other count.
class TFakeXdgOpen {
public:
    explicit TFakeXdgOpen(const std::string& tail = "") {
        std::string tmpl = (fs::temp_directory_path() / "pm-launcher-XXXXXX").string();
        FDir = ::mkdtemp(tmpl.data());
        const fs::path script = FDir / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << Out().string()
                              << ".tmp\"\nmv \"" << Out().string() << ".tmp\" \"" << Out().string() << "\"\n"
                              << "[ $# -eq 1 ] || exit 1\n"
                              << tail;
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        FPath = path ? path : "";
        setenv("PATH", (FDir.string() + ":" + FPath).c_str(), 1);
    }
    ~TFakeXdgOpen() {
        setenv("PATH", FPath.c_str(), 1);
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    fs::path Out() const { return FDir / "args.txt"; }
    fs::path Script() const { return FDir / "xdg-open"; }
    // The arguments the stand-in saw, waiting up to 5 s for it to run.
    std::string Seen() const {
        for (int i = 0; i < 500 && !fs::exists(Out()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(Out());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    fs::path FDir;
    std::string FPath;
};

} // namespace

// xdg-open takes the file alone, so installer switches are dropped and the
// start still succeeds; the name reaches it as one argument, never through a shell.
TEST(Launcher, OnlyTheFileReachesTheHandler) {
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"/S", "$(touch x); echo 'y'", "a b"}};
    for (const auto& arguments : argumentLists) {
        TFakeXdgOpen fake;
        std::string error = "stale";
        EXPECT_TRUE(DefaultLauncher().Open("/tmp/my setup $(touch x).exe", arguments, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(fake.Seen(), "/tmp/my setup $(touch x).exe\n") << arguments.size();
    }
}

TEST(Launcher, MissingHandlerReportsTheSystemMessage) {
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", "/nonexistent-pm-dir", 1);
    std::string error;
    const bool started = DefaultLauncher().Open("/tmp/setup.exe", {}, error);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(started);
    EXPECT_EQ(error, std::strerror(ENOENT));
}

TEST(Launcher, HandlerStatusDecidesTheResult) {
    {
        TFakeXdgOpen refusing("exit 4\n");
        std::string error;
        EXPECT_FALSE(DefaultLauncher().Open("/tmp/setup.exe", {"/S"}, error));
        EXPECT_EQ(error, "xdg-open konnte die Datei nicht öffnen (Status 4).");
    }
    // A handler that keeps running until the test lets it go (or, should the
    // launcher wait for its end, fails by itself after 30 s).
    TFakeXdgOpen lingering("i=0; while [ ! -e \"$0.gate\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                           ": > \"$0.end\"\n[ -e \"$0.gate\" ] || exit 1\n");
    std::string error = "stale";
    EXPECT_TRUE(DefaultLauncher().Open("/tmp/setup.exe", {}, error)) << "a handler that keeps running has started";
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(lingering.Script().string() + ".end"));
    std::ofstream(lingering.Script().string() + ".gate").put('1');
    // The stand-in ends before its folder goes.
    for (int i = 0; i < 3000 && !fs::exists(lingering.Script().string() + ".end"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
