#include "platform/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace pm::platform {
namespace {

void SetNonBlocking(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Blocks SIGPIPE in this thread for its lifetime; a SIGPIPE raised meanwhile
// by a write to a closed pipe is taken away before the old mask comes back,
// so it is never delivered.
class TNoPipeSignal {
public:
    TNoPipeSignal() noexcept {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~TNoPipeSignal() {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 && sigismember(&previous_, SIGPIPE) == 0) {
            const timespec now{0, 0};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    TNoPipeSignal(const TNoPipeSignal&) = delete;
    TNoPipeSignal& operator=(const TNoPipeSignal&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
};

} // namespace

TPipe OpenPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    return {fds[0], fds[1]};
}

void CloseDescriptor(int fd) noexcept {
    if (fd >= 0) ::close(fd);
}

bool ReadAvailable(int fd, std::string& into, size_t maxBytes) noexcept {
    SetNonBlocking(fd);
    char buffer[65536];
    try {
        while (into.size() < maxBytes) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - into.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (n <= 0) return true;
            into.append(buffer, static_cast<size_t>(n));
        }
    } catch (...) {
        return true;
    }
    return true;
}

bool WriteWithin(int fd, const char* data, size_t size, int stallMs, int totalMs) noexcept {
    using Clock = std::chrono::steady_clock;
    SetNonBlocking(fd);
    const TNoPipeSignal quiet;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(totalMs);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, stallMs)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    }
    return true;
}

} // namespace pm::platform
