#pragma once
// Whole-file reading and one-step replacement of small files (settings).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pm::platform {

// Writes bytes to target + ".new", flushes it to disk, renames it over target
// and flushes the folder, so a crash leaves either the old or the new complete
// file. On failure throws pm::Error with the system's message (detail: the
// operation and path); target keeps its old content and a stale ".new" file
// may remain until the next successful write.
void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// Whole content of a file; nullopt when it does not exist. Any other failure
// throws pm::Error with the system's message.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

} // namespace pm::platform
