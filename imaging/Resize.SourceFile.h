#pragma once
// Reads a source image file whole into memory with one open. Others may read
// and write the file meanwhile; the bytes are what was there when it was read.
#include "base/Translate.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pm {

// Largest source file read: 2 GiB, the most a PSD may hold and far above any
// camera file; anything larger is refused before it is read.
inline constexpr uint64_t kMaxSourceFileBytes = uint64_t(2) << 30;
inline constexpr const char* kSourceTooLargeMessage = TrNoop("Die Bilddatei ist zu groß.");

// Only a regular file is read (a link to one counts). A folder fails with the
// platform's message for a folder, a FIFO, device or socket with the decode
// message, both at once and without reading or waiting; a file above
// kMaxSourceFileBytes fails with kSourceTooLargeMessage. Throws pm::Error with
// the platform's message when the file cannot be opened or read (detail:
// operation and path).
std::vector<uint8_t> ReadSourceFile(const std::filesystem::path& path);

} // namespace pm
