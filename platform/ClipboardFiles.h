#pragma once
// The clipboard read from the display server directly, on a connection of
// its own: its file list for programs without a window (the command line's
// clean-up), and the content of a paste on a thread that may wait for the
// clipboard's owner while the window goes on.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pm::platform {

// A reading of the X display's CLIPBOARD selection. Every wait for its owner
// is bounded: kClipboardStallMs without an answer or a piece of a transfer
// in pieces (INCR), kClipboardMs for the whole reading, and no target larger
// than kMaxClipboardBytes is taken. Meant for a thread of its own; never
// throws. Without a display, libxcb or a connection it reads nothing.
class TClipboardReader {
public:
    static constexpr int kClipboardStallMs = 2000;
    static constexpr int kClipboardMs = 60000;
    static constexpr size_t kMaxClipboardBytes = size_t(512) << 20;

    TClipboardReader() noexcept;
    ~TClipboardReader();
    TClipboardReader(const TClipboardReader&) = delete;
    TClipboardReader& operator=(const TClipboardReader&) = delete;

    // True when the display could be reached.
    bool Connected() const noexcept;
    // True when some program owns the clipboard.
    bool HasOwner() noexcept;
    // The names of the targets the owner offers (asked once, then kept);
    // nothing when it does not answer or refuses.
    std::optional<std::vector<std::string>> Targets() noexcept;
    // The bytes of one target; nothing when the owner refuses, does not
    // answer in time or offers more than kMaxClipboardBytes.
    std::optional<std::string> Read(const std::string& target) noexcept;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The local files on the clipboard (none when it holds no file list), or
// nothing when it cannot be told: no display (or no libxcb to reach it), an
// owner that does not answer in time, an offered list that comes back empty.
// Never throws. On a Wayland session the clipboard is read through its X11
// bridge, where a clipboard without owner may only mean that the bridge has
// not caught up, so it counts as unreadable there.
std::optional<std::vector<std::filesystem::path>> ReadClipboardFileList() noexcept;

// The local paths of a text/uri-list text (comments and other schemes
// skipped, percent escapes decoded); with gnomeList the first line names the
// operation ("copy" or "cut") and is skipped.
std::vector<std::filesystem::path> FilesFromUriText(const std::string& text, bool gnomeList);

} // namespace pm::platform
