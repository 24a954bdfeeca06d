#pragma once
// Output storage: the folder of a batch, free output names, the marker file
// that records every temporary copy with its signature, and the clean-up that
// deletes only recorded copies the user has not touched since.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "options/Resize.Options.h"

namespace pm {

// Marker file of a temporary batch folder. The leading dot hides it.
inline constexpr const char* kMarkerName = ".photoMinify9";
inline constexpr const char* kMarkerHeader = "Tolvane photoMinify 9";
// "PM-" plus a 36-character GUID.
inline constexpr size_t kBatchFolderNameLength = 39;
// Copies are written in blocks of this size.
inline constexpr size_t kWriteBlock = size_t(1) << 20;

// What a running batch holds on its folder, from MakeBatchFolder until it is
// destroyed: a shared advisory lock on the marker of a temporary folder, so
// that no clean-up in any process touches the folder meanwhile (a process
// that ends or is killed loses the lock with it), and the last number given to
// each output stem, so that WriteCopy finds a free name in one step instead
// of trying every number from 1 again.
class TBatchFolderHold {
public:
    TBatchFolderHold() = default;
    TBatchFolderHold(const TBatchFolderHold&) = delete;
    TBatchFolderHold& operator=(const TBatchFolderHold&) = delete;
    ~TBatchFolderHold() { Release(); }
    void Release() noexcept;
    bool Held() const noexcept { return !FFolder.empty(); }

private:
    friend std::filesystem::path MakeBatchFolder(const TOptions&, TBatchFolderHold*);
    std::filesystem::path FFolder;
    int FMarker = -1; // descriptor of the locked marker; -1 for a fixed folder
};

// The message for a folder that copies cannot be written into, naming it.
std::string FolderNotWritableText(const std::filesystem::path& folder, const std::string& reason);

// The folder a new batch writes into: the checked fixed folder (one this
// process cannot write into is refused with a message naming it), or a fresh
// temporary folder "PM-<GUID>" in the cache folder holding a new marker file.
// With a hold, the marker is locked from before its header is written (so a
// clean-up never sees it unlocked and complete) until the hold is released.
// Throws pm::Error with the user's message.
std::filesystem::path MakeBatchFolder(const TOptions& options, TBatchFolderHold* hold = nullptr);

// Writes data under the first free name built from the options' prefix and
// suffix and the result name, "Stem.jpg", "Stem (2).jpg", ... up to 10000;
// a name that exists is never overwritten; in a held folder the numbers go on
// from the last one this batch gave the stem. Outside a fixed folder the copy is
// recorded in the folder's marker file. Returns the full path of the copy; on
// any failure no file is left behind. Safe to call from several threads.
std::filesystem::path WriteCopy(const std::vector<uint8_t>& data, const std::filesystem::path& folder,
                                const std::string& name, const std::string& ext, const TOptions& options);

// Writes data as the file path in a fixed folder, replacing what is there in
// one step: written, flushed and renamed like every copy, so the old file or
// the whole new one is there at any moment, and a killed run's temporary
// file is swept like WriteCopy's. Nothing is recorded.
void ReplaceCopy(const std::vector<uint8_t>& data, const std::filesystem::path& path);

// The stem WriteCopy numbers: prefix + name without extension + suffix,
// cleaned and trimmed, "Bild" when nothing usable is left, cut to 200
// characters and to 243 bytes, so that even "Stem (10000).jpg" stays within
// the 255-byte name limit of Linux file systems (only names of long non-ASCII
// text are cut earlier than at 200 characters).
std::string OutputStem(const std::string& name, const TOptions& options);

// True when path is a regular file that holds a whole copy as this program
// writes them: a JPEG from its start marker to its end marker, or a PNG from
// its signature to its IEND chunk. A copy cut short by an earlier program
// version, a crash or a full disk is not complete.
bool IsCompleteCopy(const std::filesystem::path& path);

// 32 upper-case hex digits: last-write time as a Windows file time (100 ns
// since 1601-01-01 UTC), high then low 32 bits, then the size, high then low.
// Empty for a directory, a symbolic link, anything that is not a regular
// file, and a path whose attributes cannot be read.
std::string FileSignature(const std::filesystem::path& path);

// True when the path cannot be examined (missing, not accessible) or is a
// symbolic link.
bool IsMissingOrLink(const std::filesystem::path& path);

// The process-wide lock held while one record line is appended to a marker.
std::mutex& MarkerLock();

// Deletes the unchanged recorded copies of every temporary batch folder whose
// marker is older than days x 24 hours (all of them for days 0), sparing the
// protected paths and every folder whose batch still runs in any process (its
// marker is locked); removes marker and folder when nothing had to be kept.
// A copy whose inode changed after the marker's last change is the user's
// even when its signature matches: an edit that put the size and the
// modification time back (as some editors and copy tools do) still moves the
// change time, which no one can set.
// Without a list (the caller could not tell what must survive) no copy is
// touched; only the temporary files of killed writers go. Returns the number of copies deleted; throws only when the cache
// folder cannot be named.
int32_t CleanupCopies(int32_t days, const std::vector<std::filesystem::path>* protectedPaths);

} // namespace pm
