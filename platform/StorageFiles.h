#pragma once
// The few file-system operations of the output storage, one implementation
// per platform. Failures are pm::Error with the system's message; Detail()
// names the operation and the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pm::platform::storagefs {

struct TFileInfo {
    bool Exists = false;  // the path's own attributes could be read
    bool Link = false;    // symbolic link (never followed)
    bool Directory = false;
    bool Regular = false;
    uint64_t WriteTime = 0; // last write, 100 ns units since 1601-01-01 UTC
    uint64_t ChangeTime = 0; // last change of data or attributes, same units
    uint64_t Size = 0;
};

// Attributes of the path itself; a link is reported, not followed.
TFileInfo Inspect(const std::filesystem::path& path);

// True when the path names a directory, following links.
bool IsDirectory(const std::filesystem::path& path);

// Creates the file only when no entry of that name exists (not even a
// dangling link), writes data in pieces of at most block bytes and closes
// it. Returns false when the name is taken. Any failure after creation
// removes the file again.
bool CreateNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& data, size_t block);

// Creates or truncates the file and writes data.
void ReplaceFile(const std::filesystem::path& path, const std::string& data);

// As ReplaceFile, but the file is locked shared (an advisory lock) before
// anything is written, and the open descriptor that holds the lock is
// returned; CloseLocked ends the lock.
int ReplaceFileLocked(const std::filesystem::path& path, const std::string& data);
void CloseLocked(int fd) noexcept;

// Opens an existing regular file (never a link) and locks it exclusively
// without waiting. Returns the descriptor, or -1 when the file cannot be
// opened or another holder has it locked.
int TryLockExclusive(const std::filesystem::path& path) noexcept;

// Appends data with one write at the end, creating the file when missing.
void AppendToFile(const std::filesystem::path& path, const std::string& data);

// Whole content of a regular file; a link is refused.
std::string ReadWholeFile(const std::filesystem::path& path);

// One level; fails when the folder exists.
void MakeFolder(const std::filesystem::path& path);

bool RemoveFile(const std::filesystem::path& path) noexcept;
bool RemoveEmptyFolder(const std::filesystem::path& path) noexcept;

// Fills the buffer from the system's random source; false when it cannot.
bool RandomBytes(uint8_t* buffer, size_t size) noexcept;

// The current time as a Windows file time (UTC).
uint64_t NowFileTime() noexcept;

} // namespace pm::platform::storagefs
