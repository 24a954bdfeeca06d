#pragma once
// Facts about the running program that the desktop integration writes into
// the file managers' entries.
#include <filesystem>

namespace pm::platform {

// Absolute path of the running program file; empty when the system cannot tell.
std::filesystem::path ExecutablePath();

} // namespace pm::platform
