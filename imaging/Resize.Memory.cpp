#include "imaging/Resize.Memory.h"

#include "platform/HugePages.h"

namespace pm {

void AdviseHugePages(void* data, size_t size) noexcept {
    if (size < kLargeBuffer) return;
    platform::AdviseHugePages(data, size);
}

void ReservePlane(std::vector<uint8_t>& plane, size_t size) {
    if (plane.capacity() >= size) return;
    if (size < kLargeBuffer) {
        plane.reserve(size);
        return;
    }
    std::vector<uint8_t>().swap(plane);
    plane.reserve(size);
    AdviseHugePages(plane.data(), size);
}

void SizePlane(std::vector<uint8_t>& plane, size_t size, uint8_t fill) {
    ReservePlane(plane, size);
    plane.assign(size, fill);
}

void CopyPlane(std::vector<uint8_t>& plane, const std::vector<uint8_t>& from) {
    if (&plane == &from) return;
    ReservePlane(plane, from.size());
    plane.assign(from.begin(), from.end());
}

} // namespace pm
