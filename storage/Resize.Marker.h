#pragma once
// Writing the marker file of a temporary batch folder.
#include <filesystem>
#include <string>

namespace pm {

// Creates (or replaces) folder/.photoMinify9 with byte-order mark and header.
void CreateMarker(const std::filesystem::path& folder);

// Appends "signature|fileName" CR LF under MarkerLock; recreates a vanished
// marker without byte-order mark. Throws pm::Error with the system message.
void AppendMarkerRecord(const std::filesystem::path& folder, const std::string& signature,
                        const std::string& fileName);

} // namespace pm
