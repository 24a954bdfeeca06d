#include "platform/HugePages.h"

#include <cstdint>
#include <malloc.h>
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

void KeepLargeBuffersForReuse() noexcept {
#if defined(__GLIBC__)
    // glibc maps every block from 128 KiB on (raised only as blocks are
    // freed) and unmaps it when freed; the freed top of the heap is given
    // back from 128 KiB on. Blocks below 32 MiB come from the heap instead,
    // and up to 64 MiB of free top stay, the size of a few decode buffers.
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void ReturnFreeMemory() noexcept {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

} // namespace pm::platform
