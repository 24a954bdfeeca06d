#pragma once
// One output line per result of the batch.
#include <string>

#include "batch/Resize.Batch.h"

namespace pm::cli {

// "path   ·   W × H   ·   size   ·   Qualität Q" for a copy ("PNG" in place
// of the quality), "Name  –  Error" for a failure.
std::string PlainLine(const TResultImage& result);

// One JSON object with the keys name, path, w, h, bytes, quality,
// original_size, error; empty strings and 0 where they do not apply.
std::string JsonLine(const TResultImage& result);

} // namespace pm::cli
