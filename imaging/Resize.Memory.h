#pragma once
// Large pixel buffers and the cost of touching them. A fresh buffer of tens of
// megabytes costs one page fault per 4 KiB page when it is first written; on
// virtual machines that is a large part of decoding a photo (a third of a
// 24-megapixel JPEG's). Backed by huge pages it faults once per 2 MiB instead.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pm {

// Buffers from this size on are worth the advice; smaller ones are left alone.
inline constexpr size_t kLargeBuffer = size_t(4) << 20;

// Asks the system to back the untouched memory [data, data + size) with huge
// pages where it can. Only a hint: does nothing where the system has no such
// pages, and never fails.
void AdviseHugePages(void* data, size_t size) noexcept;

// plane := size bytes of value fill. A large plane that has to grow is
// allocated afresh and advised before the fill touches it. Throws
// std::bad_alloc like std::vector.
void SizePlane(std::vector<uint8_t>& plane, size_t size, uint8_t fill = 0);

// Makes room for size bytes without touching them (a large plane is allocated
// afresh and advised); the contents are kept only when no new room is needed.
void ReservePlane(std::vector<uint8_t>& plane, size_t size);

// plane := a copy of from, allocated the same way.
void CopyPlane(std::vector<uint8_t>& plane, const std::vector<uint8_t>& from);

} // namespace pm
