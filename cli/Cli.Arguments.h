#pragma once
// Command line of photominify-cli: what the user asked for, read without
// touching the settings, then applied to a copy of the user's settings for
// this one run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/Resize.Batch.h"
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
    bool Defaults = false;  // the built-in profiles, the settings file unread
    bool Recursive = false;
    std::optional<int32_t> Profile, Edge, Quality, LimitKB, Jobs;
    std::optional<bool> Sharpen, Exif, Gps, Compact;
    std::optional<std::string> Stamp;
    bool NoStamp = false;
    std::optional<std::string> OutDir;
    TExistingCopy Existing = TExistingCopy::Number;
    // Files and folders in the order given; lists ("-" for standard input)
    // are read where they stand among them.
    struct TInput {
        std::string Text;
        bool List = false;
    };
    std::vector<TInput> Inputs;
};

// Reads the command line. Numbers outside their range, unknown options,
// missing values and contradictions throw UsageError.
TArguments ParseArguments(const std::vector<std::string>& args);

// Applies the profile values to the profile that --profile names (else the
// selected one) and the output folder to the options. Without --out the
// copies go into a new temporary batch folder, whatever the settings say.
void ApplyArguments(const TArguments& args, TOptions& options);

// The help text, with the ranges of the table of limits.
std::string UsageText();

} // namespace pm::cli
