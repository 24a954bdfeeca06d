#pragma once
// Whole-file reading and one-step replacement of small files (settings).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pm::platform {

// Writes bytes to a temporary file of a unique name in target's folder
// (".<name>.XXXXXX", made by mkstemp, mode 0600), flushes it to disk, renames
// it over target and flushes the folder, so a crash, a kill or a second
// writer at the same time leaves either the old or one new complete file.
// On failure throws pm::Error with the system's message (detail: the
// operation and path); target keeps its old content and the temporary file is
// removed. A temporary file of a writer that was killed is removed by a later
// successful write, and so is a "<name>.new" left by earlier versions.
void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// Whole content of a file; nullopt when it does not exist. Any other failure
// throws pm::Error with the system's message.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

} // namespace pm::platform
