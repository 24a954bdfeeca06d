#include "imaging/Resize.Memory.h"

#include <sys/mman.h>

namespace pm {

void AdviseHugePages(void* data, size_t size) noexcept {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (!data || size < kLargeBuffer) return;
    // Only whole huge pages inside the buffer; the ragged ends keep small pages.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace pm
