#include "cli/Cli.Cleanup.h"

#include "platform/ClipboardFiles.h"
#include "storage/Resize.Storage.h"

namespace pm::cli {

void CleanupAtStart(const TOptions& options, const std::vector<std::filesystem::path>& inputs) noexcept {
    try {
        const auto onClipboard = platform::ReadClipboardFileList();
        if (!onClipboard) {
            CleanupCopies(options.Days, nullptr); // what killed runs left half-written
            return;
        }
        std::vector<std::filesystem::path> guarded = inputs;
        guarded.insert(guarded.end(), onClipboard->begin(), onClipboard->end());
        CleanupCopies(options.Days, &guarded);
    } catch (...) {
        // Nobody asked for this clean-up; the copies stay for the next one.
    }
}

} // namespace pm::cli
