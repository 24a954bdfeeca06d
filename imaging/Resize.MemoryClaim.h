#pragma once
// The process's budget for decoding memory: what all decodes together may
// claim before they allocate.
#include <cstddef>
#include <cstdint>

namespace pm {

// Memory for decoding, shared by all workers of the process. Each decode
// claims what its declared size will need before it allocates; two decodes
// together never claim more than the physical memory that was available when
// the first of them started, so two workers cannot exhaust the machine
// between them. A claim that would not fit even alone fails at once; one that
// fits alone waits until the other decodes have given enough back. Waiting
// claims are served in the order they came: a small one never overtakes a
// large one that waits, so a large picture cannot starve behind a stream of
// small ones. A decode holds at most one claim, and a waiting claim holds
// nothing, so waiting can never deadlock.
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
