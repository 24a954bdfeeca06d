#include "imaging/Resize.MemoryClaim.h"

#include <condition_variable>
#include <mutex>

#include "platform/Memory.h"

namespace pm {
namespace {

constexpr uint64_t kUnknownCapacity = uint64_t(4) << 30;

struct TClaims {
    std::mutex lock;
    std::condition_variable returned;
    uint64_t held = 0;
    uint64_t capacity = 0; // 0: to be read with the next claim
    size_t waiting = 0;
    // Claims are served by ticket: each takes the next number, and only the
    // one whose number is served may take memory, so they go in order.
    uint64_t issued = 0;
    uint64_t served = 0;
};

TClaims& Claims() {
    static TClaims claims;
    return claims;
}

uint64_t ReadCapacity() {
    uint64_t available = 0;
    return platform::AvailablePhysicalMemory(available) ? available : kUnknownCapacity;
}

} // namespace

TMemoryClaim& TMemoryClaim::operator=(TMemoryClaim&& other) noexcept {
    if (this != &other) {
        Release();
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

bool TMemoryClaim::Claim(uint64_t bytes) {
    Release();
    TClaims& c = Claims();
    std::unique_lock<std::mutex> hold(c.lock);
    const uint64_t ticket = c.issued++;
    bool granted = false;
    for (;;) {
        if (ticket == c.served) {
            // What was free when nothing was claimed is what all claims may
            // share; memory the other decodes already touched is no longer in
            // a fresh reading, so it is read only while none is held.
            if (c.held == 0) c.capacity = ReadCapacity();
            if (c.held == 0 && bytes > c.capacity) break;
            if (c.held + bytes <= c.capacity) {
                granted = true;
                break;
            }
        }
        ++c.waiting;
        c.returned.wait(hold);
        --c.waiting;
    }
    ++c.served;
    if (granted) {
        c.held += bytes;
        bytes_ = bytes;
    }
    hold.unlock();
    // The next in line may fit beside this one, or be the one to fail.
    c.returned.notify_all();
    return granted;
}

void TMemoryClaim::Release() noexcept {
    if (bytes_ == 0) return;
    TClaims& c = Claims();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.held -= bytes_;
    }
    bytes_ = 0;
    c.returned.notify_all();
}

size_t WaitingMemoryClaims() {
    TClaims& c = Claims();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.waiting;
}

uint64_t DecodeMemoryCapacity() {
    TClaims& c = Claims();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.held == 0 ? ReadCapacity() : c.capacity;
}

} // namespace pm
