#pragma once
// Helper programs started from the window's thread without waiting on them:
// the verdict arrives later on that thread, while the window stays responsive.
#include "platform/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <functional>

class QObject;

namespace pm::platform {

struct TChildReport {
    // csEnded: ended within the settle time; csRunning: still running when it
    // had passed; csNotStarted: could not be started (Error says why).
    TChildResult Result;
    bool Late = false; // the end of a program reported as csRunning before
};
using TChildReply = std::function<void(const TChildReport& report)>;

class TChildStarter {
public:
    virtual ~TChildStarter() = default;
    // Starts the program and returns at once. reply runs on the calling
    // thread, never inside this call and never after context is destroyed:
    // once with the first verdict, and after csRunning once more, Late, when
    // the program ends. reply must not throw.
    virtual void Start(const TChildStart& start, std::chrono::milliseconds settle, QObject* context,
                       TChildReply reply) = 0;
};

// The real starter, unless a test has put its own in place.
TChildStarter& ChildStarter();
// Replaces the starter (tests); null restores the real one.
void SetChildStarter(TChildStarter* starter);

// Opens file with the desktop's handler (the launcher's command) through the
// starter, settling after the launcher's hand-over time.
void OpenWithDesktop(const std::filesystem::path& file, QObject* context, TChildReply reply);

} // namespace pm::platform
