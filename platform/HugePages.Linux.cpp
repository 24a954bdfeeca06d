#include "platform/HugePages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace pm::platform {

void AdviseHugePages(void* data, size_t size) noexcept {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (data == nullptr) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void DiscardPages(void* data, size_t size) noexcept {
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    if (data == nullptr) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    // Private anonymous memory (all heap memory is) reads as zero afterwards.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

} // namespace pm::platform
