#include "platform/Process.h"

#include <string>
#include <unistd.h>

namespace pm::platform {

// /proc/self/exe names the file the kernel started, with symbolic links already
// resolved, so a launcher link in ~/bin still registers the real program.
// readlink does not say whether it truncated, so grow until it fits.
std::filesystem::path ExecutablePath() {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        if (buf.size() >= 65536) return {};
        buf.resize(buf.size() * 2);
    }
}

} // namespace pm::platform
