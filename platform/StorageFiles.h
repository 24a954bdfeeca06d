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

// A copy on its way to its name. The data is written under a hidden
// temporary name in the target folder (kPendingPrefix, random hex digits,
// kPendingSuffix; mode 0600) and flushed to disk; Publish then gives it its
// final name in one step that never replaces an entry, so no name ever shows
// a half-written copy, whatever happens to the process. The writer holds an
// exclusive advisory lock on the file from creation until it is destroyed,
// which tells RemoveStalePending a killed writer's file from a live one.
// Unless published, the file is removed again on destruction.
class TPendingFile {
public:
    // Throws pm::Error with the system's message (disk full, no access...).
    TPendingFile(const std::filesystem::path& folder, const std::vector<uint8_t>& data, size_t block);
    ~TPendingFile();
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    // Gives the file the name path (in the same folder) and flushes the
    // folder; false when that name is taken (nothing changes then).
    bool Publish(const std::filesystem::path& path);
    // Gives the file the name path, replacing whatever entry has it, and
    // flushes the folder.
    void Replace(const std::filesystem::path& path);

private:
    std::filesystem::path FPath;
    int FFd = -1;
    bool FPublished = false;
};

inline constexpr const char* kPendingPrefix = ".photoMinify9-";
inline constexpr const char* kPendingSuffix = ".part";

// Removes the pending files of writers that are gone (their lock can be
// taken) from folder; live writers' files stay. Returns how many went.
int RemoveStalePending(const std::filesystem::path& folder) noexcept;

// Creates or truncates the file (mode 0600) and writes data.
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

// The first and the last n bytes of a regular file (never through a link);
// both the whole file when it is shorter than n. False when it cannot be read.
bool ReadHeadAndTail(const std::filesystem::path& path, size_t n, std::string& head, std::string& tail) noexcept;

// 0 when this process may create files in folder, else the system's error
// number (no access, read-only file system, missing).
int FolderWriteError(const std::filesystem::path& folder) noexcept;

// One level, private to the user (0700); fails when the folder exists.
void MakeFolder(const std::filesystem::path& path);

bool RemoveFile(const std::filesystem::path& path) noexcept;
bool RemoveEmptyFolder(const std::filesystem::path& path) noexcept;

// Fills the buffer from the system's random source; false when it cannot.
bool RandomBytes(uint8_t* buffer, size_t size) noexcept;

// The current time as a Windows file time (UTC).
uint64_t NowFileTime() noexcept;

} // namespace pm::platform::storagefs
