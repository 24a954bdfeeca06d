#pragma once
// Huge pages for large fresh buffers: the first write to a buffer costs one
// page fault per small page, which huge pages cut by a factor of 512.
#include <cstddef>

namespace pm::platform {

// Asks the system to back the whole huge pages inside [data, data + size)
// with huge pages where it can; the ragged ends keep small pages. Only a
// hint: does nothing where the system has no such pages, and never fails.
void AdviseHugePages(void* data, size_t size) noexcept;

// Gives the memory of the whole 2 MiB blocks inside [data, data + size) back
// to the system while the buffer stays allocated: a buffer written once from
// front to back and read behind the writer needs memory only between the two.
// The blocks are those of huge pages, so a buffer advised above keeps its
// huge pages whole. Their contents are lost (they read as zero when touched
// again); the ragged ends are kept. Never fails.
void DiscardPages(void* data, size_t size) noexcept;

// Lets the allocator keep freed buffers of up to a few tens of megabytes for
// the next ones instead of giving each back to the system at once, so that a
// buffer freed by one stage (the file read, the decoder) serves the next (the
// encoder's coefficients) without a page fault per 4 KiB. Process-wide; call
// once before any worker thread starts. Does nothing where the allocator has
// no such setting.
void KeepLargeBuffersForReuse() noexcept;

// Gives the memory the allocator keeps for reuse (above) back to the
// system: for a long-running process once a batch is over, so that it does
// not stay tens of megabytes larger while idle. Never fails.
void ReturnFreeMemory() noexcept;

} // namespace pm::platform
