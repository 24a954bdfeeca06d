/*
 * Turns a path into a D-Bus descriptor that outlives the local one.
 */
#include "qtplatform/PortalFiles.h"

#include <fcntl.h>
#include <unistd.h>

namespace pm::platform {

QDBusUnixFileDescriptor PortalFileDescriptor(const std::filesystem::path& file) {
    // Close-on-exec keeps programs started meanwhile from inheriting it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QDBusUnixFileDescriptor descriptor(fd); // keeps a duplicate
    ::close(fd);
    return descriptor;
}

} // namespace pm::platform
