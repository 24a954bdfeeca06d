#pragma once
// Command line of photominify-cli: options that change a copy of the user's
// settings for this one run, and the files to process.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "options/Resize.Options.h"

namespace pm::cli {

// A command line that cannot be followed; exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TArguments {
    bool Help = false;
    bool Version = false;
    bool Json = false;
    std::vector<std::filesystem::path> Files;
};

// Applies the options to the settings (profile values forced into their
// ranges as the settings file reader does) and collects the files. Without
// --out the copies go into a new temporary batch folder, whatever the
// settings say. Throws UsageError.
TArguments ParseArguments(const std::vector<std::string>& args, TOptions& options);

extern const char* const kUsage;

} // namespace pm::cli
