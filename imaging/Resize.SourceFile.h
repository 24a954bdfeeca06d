#pragma once
// Reads a source image file whole into memory with one open. Others may read
// and write the file meanwhile; the bytes are what was there when it was read.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace pm {

// Throws pm::Error with the platform's message when the file cannot be opened
// or read (detail: operation and path).
std::vector<uint8_t> ReadSourceFile(const std::filesystem::path& path);

} // namespace pm
