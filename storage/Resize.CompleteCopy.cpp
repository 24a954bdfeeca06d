#include "storage/Resize.Storage.h"

#include "platform/StorageFiles.h"

#include <string_view>

namespace pm {

bool IsCompleteCopy(const std::filesystem::path& path) {
    std::string head, tail;
    if (!platform::storagefs::ReadHeadAndTail(path, 12, head, tail) || head.size() < 12) return false;
    // The encoder ends every JPEG copy with its end marker and writes nothing after it.
    if (head.starts_with("\xFF\xD8\xFF")) return tail.ends_with("\xFF\xD9");
    // An empty IEND chunk with its fixed CRC closes every PNG.
    if (head.starts_with("\x89PNG\r\n\x1A\n"))
        return tail == std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    return false;
}

} // namespace pm
