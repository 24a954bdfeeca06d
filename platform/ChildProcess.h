#pragma once
// Helper programs that hand something on to the desktop (xdg-open, xdg-email)
// and normally end at once. Only the hand-over is waited for: a helper still
// running after that is left to run, is reaped whenever it ends, and does not
// end with this program.
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace pm::platform {

struct TChildStart {
    // The program first: a path, or a name looked up on PATH. Passed as they
    // are, one argument each, never through a shell.
    std::vector<std::string> Arguments;
    bool InputFromNull = false; // standard input from the null device instead of this program's
};

struct TChildResult {
    enum TState { csNotStarted, csEnded, csRunning };
    TState State = csNotStarted;
    std::error_code Error; // csNotStarted: why
    int ExitCode = 0;      // csEnded: its status; 128 + the signal's number when a signal ended it
};

// Starts the program and waits at most wait for it to end.
TChildResult StartAndWait(const TChildStart& start, std::chrono::milliseconds wait);

} // namespace pm::platform
