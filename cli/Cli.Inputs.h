#pragma once
// The images of one run: files as given, folders walked, lists read.
#include <filesystem>
#include <istream>
#include <vector>

#include "cli/Cli.Arguments.h"

namespace pm::cli {

// Absolute paths of the inputs in order. A folder needs --recursive and gives
// its supported images (sub-folders included, symbolic links to folders not
// followed) in name order; a list gives one path per line (empty lines are
// skipped, a CR before the line end is dropped), relative paths meaning the
// current folder, and "-" reads standardInput. Files are taken as they are,
// so an unsupported one gets its own failure line. Throws UsageError for a
// list that cannot be read and for a folder without --recursive.
std::vector<std::filesystem::path> CollectInputs(const TArguments& args, std::istream& standardInput);

} // namespace pm::cli
