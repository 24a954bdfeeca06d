#include "imaging/Resize.Memory.h"

namespace pm {

// Large pages need a privilege that ordinary users lack; nothing to advise.
void AdviseHugePages(void*, size_t) noexcept {}

} // namespace pm
