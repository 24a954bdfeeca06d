#pragma once
// Physical memory and processor count, for deciding how many images may be
// decoded at the same time.
#include <cstdint>

namespace pm::platform {

// Physical memory available to new work, in bytes. False when the system
// does not tell.
bool AvailablePhysicalMemory(uint64_t& bytes);

// Number of logical processors; at least 1.
unsigned LogicalProcessors();

} // namespace pm::platform
