#pragma once
// Opens a file with the desktop's default handler, the way a double click in
// the file manager would. Only the hand-over is waited for (at most a moment),
// never the program that the handler starts.
#include "platform/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pm {

class TLauncher {
public:
    virtual ~TLauncher() = default;
    // True when the handler was started. arguments are passed after the file,
    // one argument each, never through a shell, where the handler can take
    // them; xdg-open can't, so on Linux they are dropped. False with the
    // system's message in errorText when the start fails, or with the
    // handler's status when it refuses at once. Waits up to kHandOverWait, so
    // not for the window's thread (ChildProcessWatch.h has the way there).
    virtual bool Open(const std::filesystem::path& file, const std::vector<std::string>& arguments,
                      std::string& errorText) = 0;
};

// The platform's launcher (xdg-open on Linux); lives as long as the program.
TLauncher& DefaultLauncher();

// How long the hand-over may take: the desktop's handler hands the file on
// and ends; one still running after this counts as started.
inline constexpr std::chrono::milliseconds kHandOverWait{1500};

// The command that opens file with the desktop's handler.
platform::TChildStart OpenCommand(const std::filesystem::path& file);

// The verdict on that command: true when it ended with status 0 or still
// runs; false with the system's message, or the handler's status, in
// errorText.
bool HandedOver(const platform::TChildResult& result, std::string& errorText);

} // namespace pm
