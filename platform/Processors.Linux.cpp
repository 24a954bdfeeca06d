#include "platform/Processors.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pm::platform {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ParseInt(std::string_view text, int64_t& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

int32_t AffinityProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int32_t(std::min<unsigned>(n, 1u << 16));
}

// The tightest quota on the way from this process's control group up to the
// root (a parent's quota binds its children too); 0 = none.
int32_t QuotaProcessors() {
    std::istringstream groups(ReadText("/proc/self/cgroup"));
    int32_t tightest = 0;
    auto take = [&](int32_t n) {
        if (n > 0 && (tightest == 0 || n < tightest)) tightest = n;
    };
    for (std::string line; std::getline(groups, line);) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            // cgroup v2: cpu.max in every directory up to the mount point.
            for (;;) {
                take(ProcessorsOfQuota(ReadText("/sys/fs/cgroup" + path + "/cpu.max")));
                if (path.empty() || path == "/") break;
                path = path.substr(0, path.find_last_of('/'));
            }
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            int64_t quota = 0, period = 0;
            for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
                const std::string dir = mount + path;
                if (ParseInt(ReadText(dir + "/cpu.cfs_quota_us"), quota) &&
                    ParseInt(ReadText(dir + "/cpu.cfs_period_us"), period)) {
                    take(ProcessorsOfQuota(quota, period));
                    break;
                }
            }
        }
    }
    return tightest;
}

} // namespace

int32_t ProcessorsOfQuota(int64_t quotaMicros, int64_t periodMicros) {
    if (quotaMicros <= 0 || periodMicros <= 0) return 0;
    const int64_t n = (quotaMicros + periodMicros - 1) / periodMicros;
    return int32_t(std::min<int64_t>(n, 1 << 16));
}

int32_t ProcessorsOfQuota(std::string_view cpuMax) {
    const size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return 0;
    int64_t quota = 0, period = 0;
    if (!ParseInt(cpuMax.substr(0, space), quota) || !ParseInt(cpuMax.substr(space + 1), period)) return 0;
    return ProcessorsOfQuota(quota, period);
}

int32_t UsableProcessors() {
    static const int32_t usable = [] {
        const int32_t affinity = AffinityProcessors();
        const int32_t quota = QuotaProcessors();
        return std::max(1, quota > 0 ? std::min(affinity, quota) : affinity);
    }();
    return usable;
}

} // namespace pm::platform
