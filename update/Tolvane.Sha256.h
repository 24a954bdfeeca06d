#pragma once
// SHA-256 through OpenSSL's EVP interface, written as 64 lower-case
// hexadecimal digits.
#include <filesystem>
#include <string>
#include <string_view>

namespace pm {

std::string Sha256Hex(std::string_view bytes);

// Streams the file in blocks, so installers of any size never sit in memory.
// Throws pm::Error with the system's message when the file can't be read.
std::string Sha256HexOfFile(const std::filesystem::path& file);

} // namespace pm
