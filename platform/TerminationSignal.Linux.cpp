#include "platform/TerminationSignal.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace pm::platform {

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gRequested = 0;

extern "C" void OnTerminationSignal(int number) {
    // Only async-signal-safe calls here: restore the default so a second
    // request is not ignored, then wake the event loop.
    std::signal(number, SIG_DFL);
    gRequested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
}

} // namespace

int WatchTerminationRequests() {
    if (gPipe[0] >= 0) return gPipe[0];
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
    return gPipe[0];
}

void AcknowledgeTerminationRequest(int descriptor) {
    char buffer[64];
    while (::read(descriptor, buffer, sizeof buffer) > 0) {
    }
}

bool TerminationRequested() noexcept { return gRequested != 0; }

} // namespace pm::platform
