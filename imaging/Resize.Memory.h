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

namespace pm {

// Memory for decoding, shared by all workers of the process. Each decode
// claims what its declared size will need before it allocates; two decodes
// together never claim more than the physical memory that was available when
// the first of them started, so two workers cannot exhaust the machine
// between them. A claim that would not fit even alone fails at once; one that
// fits alone waits until the other decodes have given enough back. A decode
// holds at most one claim, so waiting can never deadlock.
class TMemoryClaim {
public:
    TMemoryClaim() = default;
    TMemoryClaim(TMemoryClaim&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
    TMemoryClaim& operator=(TMemoryClaim&& other) noexcept;
    TMemoryClaim(const TMemoryClaim&) = delete;
    TMemoryClaim& operator=(const TMemoryClaim&) = delete;
    ~TMemoryClaim() { Release(); }

    // Replaces this claim by one of bytes. False (and no claim) when bytes
    // exceed what the machine has, or the system does not say what it has and
    // bytes exceed the fallback of 4 GiB.
    bool Claim(uint64_t bytes);
    void Release() noexcept;
    uint64_t Bytes() const noexcept { return bytes_; }

private:
    uint64_t bytes_ = 0;
};

// What all claims of the process may hold together right now: the physical
// memory available when no claim was held, re-read each time the last claim
// ends.
uint64_t DecodeMemoryCapacity();

// Claims blocked right now until others give memory back. Lets a test wait
// for a claim to be blocked rather than for a time.
size_t WaitingMemoryClaims();

} // namespace pm
