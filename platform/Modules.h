#pragma once
// Loadable modules of the program's own, opened on first use. They are found
// only relative to the running program file: never through the current
// directory, the library search path or any other setting of the environment,
// so nobody who can start the program with a chosen environment can make it
// load code of theirs.
#include <filesystem>
#include <string>

namespace pm::platform {

// The folder of the program's modules. installed and buildTree are folders
// relative to the running program's folder: where an installation puts the
// modules, and where the build tree does; the first of the two that exists is
// taken (an installation has no build-tree folder, a build tree no installed
// one). Empty when the program file or neither folder can be found.
std::filesystem::path ModuleFolder(const std::filesystem::path& installed, const std::filesystem::path& buildTree);

// Loads the module file (an absolute path) with all its symbols bound at
// once, so a module that lacks one of the program's functions fails here
// rather than in the middle of its work, and returns the address of its
// symbol. Modules stay loaded until the process ends; loading one again gives
// the same address. nullptr when the file is missing, cannot be loaded or
// lacks the symbol; error then says why, with the system's words.
void* ModuleSymbol(const std::filesystem::path& file, const char* symbol, std::string& error) noexcept;

} // namespace pm::platform
