#pragma once
// Huge pages for large fresh buffers: the first write to a buffer costs one
// page fault per small page, which huge pages cut by a factor of 512.
#include <cstddef>

namespace pm::platform {

// Asks the system to back the whole huge pages inside [data, data + size)
// with huge pages where it can; the ragged ends keep small pages. Only a
// hint: does nothing where the system has no such pages, and never fails.
void AdviseHugePages(void* data, size_t size) noexcept;

// Gives the memory of the whole pages inside [data, data + size) back to the
// system while the buffer stays allocated: a buffer that is written once
// from front to back and read behind the writer needs only the pages between
// the two. The contents of those pages are lost (they read as zero when
// touched again); the ragged ends are kept. Never fails.
void DiscardPages(void* data, size_t size) noexcept;

} // namespace pm::platform
