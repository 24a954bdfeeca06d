#include "platform/Launcher.h"
#include "base/Translate.h"

#include "platform/ChildProcess.h"

namespace pm {
namespace {

using platform::StartAndWait;
using platform::TChildResult;

constexpr int kHandOverMs = 1500;

class TXdgLauncher final : public TLauncher {
public:
    // xdg-open takes exactly one argument and refuses the start with any
    // more, and the handlers it picks (a package installer, an AppImage
    // runner) have no use for a Windows installer's switches anyway. So the
    // arguments are dropped: the file is opened as a double click would.
    bool Open(const std::filesystem::path& file, const std::vector<std::string>& /*arguments*/,
              std::string& errorText) override {
        errorText.clear();
        // xdg-open hands the file on and ends at once; a non-zero status (no
        // handler, an argument it refuses) is a failed start, not a success.
        // A handler that keeps running counts as started.
        const TChildResult r =
            StartAndWait({{"xdg-open", file.string()}, false}, std::chrono::milliseconds(kHandOverMs));
        if (r.State == TChildResult::csNotStarted) {
            errorText = r.Error.message();
            return false;
        }
        if (r.State == TChildResult::csEnded && r.ExitCode != 0) {
            errorText = Tr("xdg-open konnte die Datei nicht öffnen (Status ") + std::to_string(r.ExitCode) + ").";
            return false;
        }
        return true;
    }
};

} // namespace

TLauncher& DefaultLauncher() {
    static TXdgLauncher launcher;
    return launcher;
}

} // namespace pm
