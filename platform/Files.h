#pragma once
// Plain file access for callers that word their own messages: reading a file
// in blocks, writing one anew, folders that only this user may use, and a
// move that has reached the disk when it returns. Failures come back as
// std::error_code: compare it with std::errc, message() is the system's text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace pm::platform {

enum class TFileKind { Regular, Folder, Other };

// A file opened for reading.
class TFileReader {
public:
    TFileReader() = default;
    ~TFileReader();
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    // Opens path (once per object); false with ec when that fails.
    bool Open(const std::filesystem::path& path, std::error_code& ec);
    // Opens like Open, but never waits: a FIFO without a writer or a device
    // opens at once (and never becomes the controlling terminal), so that
    // Kind can turn it away before anything is read. A regular file then
    // reads as after Open.
    bool OpenWithoutWaiting(const std::filesystem::path& path, std::error_code& ec);
    bool IsOpen() const noexcept { return FHandle >= 0; }
    // What the open file is; false with ec when the system cannot tell.
    bool Kind(TFileKind& kind, std::error_code& ec) const;
    // The open file's size now, for sizing a buffer: the file may still
    // change. False with ec when the system cannot tell.
    bool Size(uint64_t& bytes, std::error_code& ec) const;
    // Up to size bytes from where the last read ended; 0 at the end of the
    // file, or on failure with ec set. A folder opens, but fails here.
    size_t Read(char* data, size_t size, std::error_code& ec);

private:
    intptr_t FHandle = -1;
};

// A file created for writing, emptied when it exists, readable by others and
// writable by this user only. A symbolic link in its place is not followed:
// opening fails instead, so no one can divert the write to another file.
class TFileWriter {
public:
    TFileWriter() = default;
    ~TFileWriter(); // closes without flushing when SyncAndClose was not reached
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    // Creates path (once per object); false with ec when that fails.
    bool Open(const std::filesystem::path& path, std::error_code& ec);
    bool IsOpen() const noexcept { return FHandle >= 0; }
    // Writes all size bytes, or sets ec.
    void Write(const char* data, size_t size, std::error_code& ec);
    // Flushes the data to the disk, then closes. When the flush fails the
    // file stays open (the destructor closes it).
    void SyncAndClose(std::error_code& ec);

private:
    intptr_t FHandle = -1;
};

// Creates the one folder path (its parent must exist) so that only this user
// may enter, read or change it. A folder or file already there is no failure
// and keeps its access rights: check it with IsPrivateFolder.
void CreatePrivateFolder(const std::filesystem::path& path, std::error_code& ec);

// True when path itself, not a symbolic link to it, is a folder that belongs
// to this user and that no one else may write to. ec (and false) when it
// cannot be looked at, e.g. because it does not exist.
bool IsPrivateFolder(const std::filesystem::path& path, std::error_code& ec);

// Takes every access to the folder path from everyone but its owner.
void MakeFolderPrivate(const std::filesystem::path& path, std::error_code& ec);

// Renames from to to, replacing to, and flushes the folder's entry so the
// move has reached the disk. Only a failed rename sets ec: some file systems
// cannot flush a folder, and the move stands there anyway.
void MoveDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// The longest path, in bytes, that the system's file calls accept (the
// terminating NUL not counted).
size_t MaxPathBytes() noexcept;

} // namespace pm::platform
