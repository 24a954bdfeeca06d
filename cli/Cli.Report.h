#pragma once
// One output line per result of the batch.
#include <filesystem>
#include <string>

#include "batch/Resize.Batch.h"

namespace pm::cli {

// A result that has no copy and was not skipped: a failure, or a source the
// batch never reached because it was cancelled.
bool Failed(const TResultImage& result);

// The stable, language-independent name of a failure: "unsupported-format",
// "decode-failed" (damaged or cut off), "not-an-image", "too-large",
// "invalid-name" (no file can be named so), "size-limit-unreachable",
// "io-error", "out-of-memory", "cancelled" or "other"; empty for a result
// without failure.
std::string ErrorId(const TResultImage& result);

// For standard output: "path   ·   W × H   ·   size   ·   Qualität Q" for a
// copy ("PNG" in place of the quality), "path   ·   vorhanden, übersprungen"
// for a skipped one. For standard error: "source  –  Error" for a failure.
std::string PlainLine(const TResultImage& result, const std::filesystem::path& source);

// One JSON object with the keys name, source, path, w, h, bytes, quality,
// original_size, skipped, error, error_id; empty strings, 0 and false where
// they do not apply.
std::string JsonLine(const TResultImage& result, const std::filesystem::path& source);

} // namespace pm::cli
