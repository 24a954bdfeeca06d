#include "storage/Resize.Storage.h"

#include "platform/StorageFiles.h"

#include <cstdio>

namespace pm {

std::string FileSignature(const std::filesystem::path& path) {
    const platform::storagefs::TFileInfo info = platform::storagefs::Inspect(path);
    // Only regular files get a signature: the clean-up deletes what matches,
    // and it must never act on a link, a folder or a device node.
    if (!info.Exists || !info.Regular) return {};
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(info.WriteTime >> 32),
                  unsigned(info.WriteTime & 0xFFFFFFFFu), unsigned(info.Size >> 32),
                  unsigned(info.Size & 0xFFFFFFFFu));
    return std::string(text, 32);
}

bool IsMissingOrLink(const std::filesystem::path& path) {
    const platform::storagefs::TFileInfo info = platform::storagefs::Inspect(path);
    return !info.Exists || info.Link;
}

} // namespace pm
