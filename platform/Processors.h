#pragma once
// How many processors this process may really use: the CPUs of its affinity
// mask, further limited by a CPU quota of its control group (containers,
// systemd slices). std::thread::hardware_concurrency counts every CPU of the
// machine, so a pool sized from it under `taskset -c 0` or a two-CPU quota
// starts threads that only wait for each other.
#include <cstdint>
#include <string_view>

namespace pm::platform {

// At least 1; asked once and remembered (affinity and quota of a desktop
// program do not change while it runs).
int32_t UsableProcessors();

// The processors a quota allows, rounded up: cgroup v2 "cpu.max" text
// ("max 100000", "150000 100000") or v1 quota and period in microseconds
// (quota -1 = none). 0 when there is no limit or the text cannot be read.
int32_t ProcessorsOfQuota(std::string_view cpuMax);
int32_t ProcessorsOfQuota(int64_t quotaMicros, int64_t periodMicros);

} // namespace pm::platform
