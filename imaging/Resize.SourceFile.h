#pragma once
// Reads a source image file whole into memory with one open. Others may read
// and write the file meanwhile; the bytes are what was there when it was read.
#include "base/Translate.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace pm {

// Largest source file read: 2 GiB, the most a PSD may hold and far above any
// camera file; anything larger is refused before it is read.
inline constexpr uint64_t kMaxSourceFileBytes = uint64_t(2) << 30;
inline constexpr const char* kSourceTooLargeMessage = TrNoop("Die Bilddatei ist zu groß.");

// Only a regular file is read (a link to one counts). A folder fails with the
// platform's message for a folder, a FIFO, device or socket with the decode
// message, both at once and without reading or waiting; a file above
// kMaxSourceFileBytes fails with kSourceTooLargeMessage. Throws pm::Error with
// the platform's message when the file cannot be opened or read (detail:
// operation and path).
//
// The bytes live in a buffer that is never zero-filled first: read() writes
// every byte kept, and a large buffer is advised for huge pages, so that a
// photo of many megabytes costs a few page faults rather than one per 4 KiB.
class TSourceBytes {
public:
    const uint8_t* data() const noexcept { return data_.get(); }
    size_t size() const noexcept { return size_; }

private:
    friend TSourceBytes ReadSourceFile(const std::filesystem::path& path);
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

TSourceBytes ReadSourceFile(const std::filesystem::path& path);

// Refuses a name no file can have before anything else looks at it: one with
// a NUL byte (the system would read only the part before it, another file),
// or one longer than a path may be. Throws pm::Error of kind InvalidName.
void CheckSourceName(const std::filesystem::path& path);

} // namespace pm
