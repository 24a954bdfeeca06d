#include "platform/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pm::platform {
namespace {

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

pid_t Spawn(const TChildStart& start, std::error_code& error) {
    if (start.Arguments.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    std::vector<std::string> args = start.Arguments;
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (start.InputFromNull) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (start.OutputToNull) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = std::error_code(rc, std::generic_category());
        return -1;
    }
    return pid;
}

} // namespace

TChildWatch StartChild(const TChildStart& start) {
    TChildWatch watch;
    // Made before the start, so that a program that could be started is
    // always watched. A socket, not a pipe: sending to a watcher that has
    // closed its end must not raise SIGPIPE in this program.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        watch.Start.Error = std::error_code(errno, std::generic_category());
        return watch;
    }
    const pid_t pid = Spawn(start, watch.Start.Error);
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return watch;
    }
    watch.Start.State = TChildResult::csRunning;
    watch.EndFd = ends[0];
    // The thread owns the child and its end of the socket and nothing else,
    // so it may outlive everything, the watcher included.
    try {
        std::thread([pid, fd = ends[1]] {
            int status = 0;
            pid_t done = 0;
            while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            // Reaped elsewhere: nobody can know the status, which counts as a failure.
            const int code = done == pid ? ExitCode(status) : 255;
            (void)::send(fd, &code, sizeof code, MSG_NOSIGNAL);
            ::close(fd);
        }).detach();
    } catch (const std::system_error&) {
        // No thread for it: the watcher sees an end without a status at
        // once, and the program is left unreaped.
        ::close(ends[1]);
    }
    return watch;
}

std::optional<int> ReadChildEnd(int endFd) {
    int code = 0;
    ssize_t got = 0;
    while ((got = ::recv(endFd, &code, sizeof code, MSG_WAITALL)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof code)) return std::nullopt;
    return code;
}

TChildResult StartAndWait(const TChildStart& start, std::chrono::milliseconds wait) {
    const TChildWatch watch = StartChild(start);
    TChildResult result = watch.Start;
    if (watch.EndFd < 0) return result;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{watch.EndFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
            if (const std::optional<int> code = ReadChildEnd(watch.EndFd)) {
                result.State = TChildResult::csEnded;
                result.ExitCode = *code;
            }
        }
        break;
    }
    ::close(watch.EndFd);
    return result;
}

} // namespace pm::platform
