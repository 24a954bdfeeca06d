#include "storage/Resize.Marker.h"

#include "platform/StorageFiles.h"
#include "storage/Resize.Storage.h"

#include <map>

namespace pm {

std::mutex& MarkerLock() {
    static std::mutex lock;
    return lock;
}

void CreateMarker(const std::filesystem::path& folder) {
    platform::storagefs::ReplaceFile(folder / kMarkerName, std::string("\xEF\xBB\xBF") + kMarkerHeader + "\r\n");
}

int CreateLockedMarker(const std::filesystem::path& folder) {
    return platform::storagefs::ReplaceFileLocked(folder / kMarkerName, std::string("\xEF\xBB\xBF") + kMarkerHeader + "\r\n");
}

namespace {

struct TNumbering {
    std::mutex lock;
    // folder -> file name -> last number; a folder is listed while held.
    std::map<std::string, std::map<std::string, int>> folders;
};

TNumbering& Numbering() {
    static TNumbering numbering;
    return numbering;
}

} // namespace

void StartNumbering(const std::filesystem::path& folder) {
    TNumbering& n = Numbering();
    std::lock_guard<std::mutex> hold(n.lock);
    n.folders[folder.string()];
}

void StopNumbering(const std::filesystem::path& folder) noexcept {
    TNumbering& n = Numbering();
    std::lock_guard<std::mutex> hold(n.lock);
    n.folders.erase(folder.string());
}

int LastNumber(const std::filesystem::path& folder, const std::string& name) {
    TNumbering& n = Numbering();
    std::lock_guard<std::mutex> hold(n.lock);
    const auto f = n.folders.find(folder.string());
    if (f == n.folders.end()) return 0;
    const auto e = f->second.find(name);
    return e == f->second.end() ? 0 : e->second;
}

void NoteNumber(const std::filesystem::path& folder, const std::string& name, int number) {
    TNumbering& n = Numbering();
    std::lock_guard<std::mutex> hold(n.lock);
    const auto f = n.folders.find(folder.string());
    if (f == n.folders.end()) return;
    int& last = f->second[name];
    if (number > last) last = number;
}

void AppendMarkerRecord(const std::filesystem::path& folder, const std::string& signature,
                        const std::string& fileName) {
    const std::string line = signature + "|" + fileName + "\r\n";
    std::lock_guard<std::mutex> hold(MarkerLock());
    platform::storagefs::AppendToFile(folder / kMarkerName, line);
}

} // namespace pm
