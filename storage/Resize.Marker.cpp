#include "storage/Resize.Marker.h"

#include "storage/Resize.FileSystem.h"
#include "storage/Resize.Storage.h"

namespace pm {

std::mutex& MarkerLock() {
    static std::mutex lock;
    return lock;
}

void CreateMarker(const std::filesystem::path& folder) {
    storagefs::ReplaceFile(folder / kMarkerName, std::string("\xEF\xBB\xBF") + kMarkerHeader + "\r\n");
}

void AppendMarkerRecord(const std::filesystem::path& folder, const std::string& signature,
                        const std::string& fileName) {
    const std::string line = signature + "|" + fileName + "\r\n";
    std::lock_guard<std::mutex> hold(MarkerLock());
    storagefs::AppendToFile(folder / kMarkerName, line);
}

} // namespace pm
