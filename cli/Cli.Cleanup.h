#pragma once
// The automatic clean-up of temporary copies, run once as the command line
// starts, so that copies made by scripts age out without the window.
#include <filesystem>
#include <vector>

#include "options/Resize.Options.h"

namespace pm::cli {

// Removes the unchanged temporary copies older than the options' age, as the
// window's hourly clean-up does, sparing the files on the clipboard and the
// inputs of this run (an input may be an earlier temporary copy). When the
// clipboard cannot be read (no display) every copy is kept; only what killed
// runs left half-written goes. Never throws;
// a failing clean-up must not stop the run.
void CleanupAtStart(const TOptions& options, const std::vector<std::filesystem::path>& inputs) noexcept;

} // namespace pm::cli
