#include "platform/Memory.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace pm::platform {

bool AvailablePhysicalMemory(uint64_t& bytes) {
    // MemAvailable counts reclaimable caches too, like the "available" figure
    // of other systems; MemFree alone would be far too pessimistic.
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            bytes = uint64_t(kb) * 1024;
            found = true;
            break;
        }
    }
    std::fclose(f);
    return found;
}

unsigned LogicalProcessors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

} // namespace pm::platform
