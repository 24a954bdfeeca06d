#include "platform/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace pm::platform {

namespace {
constexpr uintptr_t kHuge = uintptr_t(2) << 20;
} // namespace

void AdviseHugePages(void* data, size_t size) noexcept {
    if (data == nullptr) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void DiscardPages(void* data, size_t size) noexcept {
    if (data == nullptr) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    // Private anonymous memory (all heap memory is) reads as zero afterwards.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

} // namespace pm::platform
