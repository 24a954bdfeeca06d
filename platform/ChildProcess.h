#pragma once
// Helper programs that hand something on to the desktop (xdg-open, xdg-email)
// and normally end at once. A helper still running after its caller stopped
// looking is left to run, is reaped whenever it ends, and does not end with
// this program.
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace pm::platform {

struct TChildStart {
    // The program first: a path, or a name looked up on PATH. Passed as they
    // are, one argument each, never through a shell.
    std::vector<std::string> Arguments;
    bool InputFromNull = false; // standard input from the null device instead of this program's
    bool OutputToNull = false;  // standard output and error too
};

struct TChildResult {
    enum TState { csNotStarted, csEnded, csRunning };
    TState State = csNotStarted;
    std::error_code Error; // csNotStarted: why
    int ExitCode = 0;      // csEnded: its status; 128 + the signal's number when a signal ended it
};

// A started program, watched without waiting on it.
struct TChildWatch {
    TChildResult Start; // csRunning, or csNotStarted with the reason
    // Becomes readable when the program has ended (ReadChildEnd then gives
    // its status); -1 when it was not started. The caller owns and closes it,
    // also before the end: the program is reaped either way.
    int EndFd = -1;
};

// Starts the program and returns at once; a helper thread that touches
// nothing but the child and its end of EndFd reaps it.
TChildWatch StartChild(const TChildStart& start);

// The status behind a readable EndFd; nothing when the descriptor has none.
std::optional<int> ReadChildEnd(int endFd);

// Starts the program and waits at most wait for it to end. Only for callers
// that are not the window's thread.
TChildResult StartAndWait(const TChildStart& start, std::chrono::milliseconds wait);

} // namespace pm::platform
