#pragma once
// The clipboard's file list for programs without a window (the command
// line's clean-up), read from the display server directly.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pm::platform {

// The local files on the clipboard (none when it holds no file list), or
// nothing when it cannot be told: no display (or no libxcb to reach it), an
// owner that does not answer within two seconds, an offered list that comes
// back empty or too large to arrive in one piece. Never throws. On a Wayland session the clipboard is
// read through its X11 bridge, where a clipboard without owner may only mean
// that the bridge has not caught up, so it counts as unreadable there.
std::optional<std::vector<std::filesystem::path>> ReadClipboardFileList() noexcept;

// The local paths of a text/uri-list text (comments and other schemes
// skipped, percent escapes decoded); with gnomeList the first line names the
// operation ("copy" or "cut") and is skipped.
std::vector<std::filesystem::path> FilesFromUriText(const std::string& text, bool gnomeList);

} // namespace pm::platform
