#include "platform/Launcher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace pm {
namespace {

constexpr int kHandOverMs = 1500;

class TXdgLauncher final : public TLauncher {
public:
    // xdg-open takes exactly one argument and refuses the start with any
    // more, and the handlers it picks (a package installer, an AppImage
    // runner) have no use for a Windows installer's switches anyway. So the
    // arguments are dropped: the file is opened as a double click would.
    bool Open(const std::filesystem::path& file, const std::vector<std::string>& /*arguments*/,
              std::string& errorText) override {
        errorText.clear();
        std::vector<std::string> args = {"xdg-open", file.string()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // The child must not inherit a blocked signal mask from a worker thread.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            errorText = std::strerror(rc);
            return false;
        }
        // xdg-open hands the file on and ends at once; a non-zero status (no
        // handler, an argument it refuses) is a failed start, not a success.
        // A handler that keeps running counts as started and is reaped later.
        for (int waited = 0; waited < kHandOverMs; waited += 10) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
                errorText = "xdg-open konnte die Datei nicht öffnen (Status " +
                            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ").";
                return false;
            }
            if (r < 0 && errno != EINTR) return true; // already reaped elsewhere
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reap the handler whenever it ends, so that no zombie stays behind.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
};

} // namespace

TLauncher& DefaultLauncher() {
    static TXdgLauncher launcher;
    return launcher;
}

} // namespace pm
