#pragma once
// Opens a file with the desktop's default handler, the way a double click in
// the file manager would. Only the hand-over is waited for (at most a moment),
// never the program that the handler starts.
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
    // handler's status when it refuses at once.
    virtual bool Open(const std::filesystem::path& file, const std::vector<std::string>& arguments,
                      std::string& errorText) = 0;
};

// The platform's launcher (xdg-open on Linux); lives as long as the program.
TLauncher& DefaultLauncher();

} // namespace pm
