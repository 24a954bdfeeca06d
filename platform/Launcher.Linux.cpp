#include "platform/Launcher.h"
#include "base/Translate.h"

namespace pm {
namespace {

class TXdgLauncher final : public TLauncher {
public:
    // xdg-open takes exactly one argument and refuses the start with any
    // more, and the handlers it picks (a package installer, an AppImage
    // runner) have no use for a Windows installer's switches anyway. So the
    // arguments are dropped: the file is opened as a double click would.
    bool Open(const std::filesystem::path& file, const std::vector<std::string>& /*arguments*/,
              std::string& errorText) override {
        return HandedOver(platform::StartAndWait(OpenCommand(file), kHandOverWait), errorText);
    }
};

} // namespace

TLauncher& DefaultLauncher() {
    static TXdgLauncher launcher;
    return launcher;
}

platform::TChildStart OpenCommand(const std::filesystem::path& file) { return {{"xdg-open", file.string()}, false}; }

// xdg-open hands the file on and ends at once; a non-zero status (no handler,
// an argument it refuses) is a failed start, not a success.
bool HandedOver(const platform::TChildResult& result, std::string& errorText) {
    errorText.clear();
    switch (result.State) {
    case platform::TChildResult::csNotStarted: errorText = result.Error.message(); return false;
    case platform::TChildResult::csRunning: return true;
    case platform::TChildResult::csEnded: break;
    }
    if (result.ExitCode == 0) return true;
    errorText = Tr("xdg-open konnte die Datei nicht öffnen (Status ") + std::to_string(result.ExitCode) + ").";
    return false;
}

} // namespace pm
