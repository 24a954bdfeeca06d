#pragma once
// Writing the marker file of a temporary batch folder.
#include <filesystem>
#include <string>

namespace pm {

// Creates (or replaces) folder/.photoMinify9 with byte-order mark and header.
void CreateMarker(const std::filesystem::path& folder);

// The same, with the marker locked shared before the header is written;
// returns the descriptor that holds the lock.
int CreateLockedMarker(const std::filesystem::path& folder);

// The output numbers of the folders that running batches hold: the last
// number WriteCopy gave each file name (stem and extension) there.
void StartNumbering(const std::filesystem::path& folder);
void StopNumbering(const std::filesystem::path& folder) noexcept;
// 0 when nothing is remembered (or the folder is not held).
int LastNumber(const std::filesystem::path& folder, const std::string& name);
void NoteNumber(const std::filesystem::path& folder, const std::string& name, int number);

// Appends "signature|fileName" CR LF under MarkerLock; recreates a vanished
// marker without byte-order mark. Throws pm::Error with the system message.
void AppendMarkerRecord(const std::filesystem::path& folder, const std::string& signature,
                        const std::string& fileName);

} // namespace pm
