#pragma once
// A real Wayland compositor for tests, nested in a private Xvfb: headless
// compositors have no seat and no keyboard, and without keyboard focus there
// is no clipboard. Weston runs with its X11 back end, GNOME's Mutter nested
// under a private session bus. Everything is started before any Qt
// application exists (the test's own application must connect to the
// compositor), so the children are plain processes, not QProcess.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include "support/Session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// One child process with its standard output on a pipe; ended (TERM, then
// KILL) and reaped when the object goes.
class TChild {
public:
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() { Stop(); }

    // env: the entries that replace or add to this process's environment.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool quiet = true) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& mine : env)
                replaced |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
            if (!replaced) entries.push_back(entry);
        }
        // "NAME=" removes NAME.
        for (const std::string& mine : env)
            if (mine.back() != '=') entries.push_back(mine);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (std::string& arg : args) argp.push_back(arg.data());
        argp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int failed = posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        if (failed != 0) pid_ = 0;
        return pid_ > 0;
    }

    // The first line of standard output, waited for up to timeoutMs.
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c[256];
            const ssize_t n = read(out_, c, sizeof c);
            if (n <= 0) break;
            line.append(c, static_cast<size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            return false;
        }
        return true;
    }

    void Stop() {
        if (out_ >= 0) close(out_);
        out_ = -1;
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
};

enum TCompositor { ckWeston, ckMutter };

inline const char* CompositorName(TCompositor kind) { return kind == ckWeston ? "weston" : "mutter"; }

class TNestedCompositor {
public:
    static constexpr const char* kSocket = "wl-0";

    // Empty on success, else why the compositor could not be started.
    std::string Start(TCompositor kind) {
        if (!dir_.isValid()) return "no temporary folder";
        pmtest::TSession session(dir_.path().toStdString());
        runtime_ = session.Folder("run").string();
        for (const char* tool : {"Xvfb", "dbus-daemon", CompositorName(kind)})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return std::string(tool) + " is not installed";

        // Abstract socket only, as in XServer.h.
        if (!xvfb_.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-nolisten", "unix", "-screen", "0",
                          "1024x768x24"}))
            return "Xvfb did not start";
        const std::string number = xvfb_.ReadLine(10000);
        if (number.empty()) return "Xvfb gave no display";
        display_ = ":" + number;

        // Mutter needs a session bus; the program under test gets the same one.
        if (!bus_.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"})) return "no dbus-daemon";
        busAddress_ = bus_.ReadLine(10000);
        if (busAddress_.empty()) return "dbus-daemon gave no address";

        session.Display = display_;
        session.BusAddress = busAddress_;
        const std::vector<std::string> env = session.Environment();
        // No idle time-out: an idle Weston dims and locks its screen, and
        // locked it gives no client the keyboard.
        const std::vector<std::string> argv =
            kind == ckWeston ? std::vector<std::string>{"weston", "--backend=x11-backend.so", "--socket=wl-0",
                                                        "--idle-time=0", "--width=1000", "--height=740"}
                             : std::vector<std::string>{"mutter", "--nested", "--wayland", "--no-x11",
                                                        "--wayland-display=wl-0"};
        if (!compositor_.Start(argv, env)) return std::string(CompositorName(kind)) + " did not start";
        const std::string socket = runtime_ + "/" + kSocket;
        for (int i = 0; i < 300; ++i) {
            if (!compositor_.Running()) return std::string(CompositorName(kind)) + " ended at start";
            if (Connectable(socket)) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string(CompositorName(kind)) + " opened no socket";
    }

    const std::string& Display() const { return display_; }
    const std::string& Runtime() const { return runtime_; }
    const std::string& BusAddress() const { return busAddress_; }
    QString Folder(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Puts this process onto the compositor (before its Qt application exists).
    void Enter() const {
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", kSocket, 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        unsetenv("DISPLAY");
    }

    ~TNestedCompositor() {
        compositor_.Stop();
        bus_.Stop();
        xvfb_.Stop();
    }

private:
    static bool Connectable(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    QTemporaryDir dir_;
    std::string runtime_;
    std::string display_;
    std::string busAddress_;
    TChild xvfb_;
    TChild bus_;
    TChild compositor_;
};
