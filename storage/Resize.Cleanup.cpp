#include "storage/Resize.Storage.h"

#include "options/Resize.Folders.h"
#include "platform/StorageFiles.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace pm {
namespace {

constexpr uint64_t kFileTimePerHour = 36000000000ULL;

// Lines end at CR LF, CR or LF; a final line end does not start another line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

bool HasCopyExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".jpg" || ext == ".png";
}

// A record may only name a copy directly inside its own folder.
bool IsRecordableName(std::string_view name) {
    const std::string text(name);
    return CleanNamePart(text) == text && name.find('/') == std::string_view::npos && name != "." &&
           name != ".." && HasCopyExtension(name);
}

// Returns the number of copies deleted in one batch folder.
int32_t CleanFolder(const std::filesystem::path& folder, int32_t days, uint64_t cutoff,
                    const std::vector<std::filesystem::path>& protectedPaths) {
    const std::filesystem::path marker = folder / kMarkerName;
    const platform::storagefs::TFileInfo markerInfo = platform::storagefs::Inspect(marker);
    if (!markerInfo.Exists || markerInfo.Link || !markerInfo.Regular) return 0;
    // A copy its writer never finished (the process was killed) goes at once,
    // whatever the folder's age; a live writer's is locked and stays.
    platform::storagefs::RemoveStalePending(folder);
    if (days > 0 && markerInfo.WriteTime > cutoff) return 0;
    // A batch that still runs, in this process or another, holds its marker
    // locked, even before its first copy (when the marker is too young for an
    // age test, but not for a clean-up of everything).
    struct TLock {
        int fd;
        ~TLock() { platform::storagefs::CloseLocked(fd); }
    } lock{platform::storagefs::TryLockExclusive(marker)};
    if (lock.fd < 0) return 0;

    const std::string content = platform::storagefs::ReadWholeFile(marker);
    std::string_view text = content;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty() || lines.front() != kMarkerHeader) return 0;

    int32_t count = 0;
    bool keep = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.size() < 34 || line[32] != '|') continue;
        const std::string_view name = line.substr(33);
        if (!IsRecordableName(name)) continue;
        const std::filesystem::path path = folder / std::string(name);
        if (std::find(protectedPaths.begin(), protectedPaths.end(), path) != protectedPaths.end()) {
            keep = true;
            continue;
        }
        // A changed, replaced or vanished copy is no longer ours to delete.
        if (FileSignature(path) != line.substr(0, 32)) continue;
        // Every copy was written before its record was appended, so its
        // change time is at most the marker's; a later one is an edit.
        if (platform::storagefs::Inspect(path).ChangeTime > markerInfo.ChangeTime) continue;
        if (platform::storagefs::RemoveFile(path))
            ++count;
        else
            keep = true;
    }
    if (!keep) {
        // Without its marker a folder that still holds a user's file is never
        // looked at again.
        platform::storagefs::RemoveFile(marker);
        platform::storagefs::RemoveEmptyFolder(folder);
    }
    return count;
}

} // namespace

int32_t CleanupCopies(int32_t days, const std::vector<std::filesystem::path>* protectedPaths) {
    const std::filesystem::path root = CacheFolder().lexically_normal();
    if (!platform::storagefs::IsDirectory(root) || IsMissingOrLink(root)) return 0;

    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("PM-") && name.size() == kBatchFolderNameLength && !IsMissingOrLink(it->path()))
            folders.push_back(it->path());
    }
    // A killed writer's temporary file was never a copy anyone could hold,
    // so it goes even when nothing else may be touched.
    if (protectedPaths == nullptr) {
        for (const std::filesystem::path& folder : folders) platform::storagefs::RemoveStalePending(folder);
        return 0;
    }

    std::vector<std::filesystem::path> guarded;
    guarded.reserve(protectedPaths->size());
    for (const std::filesystem::path& p : *protectedPaths) guarded.push_back(p.lexically_normal());

    const uint64_t now = platform::storagefs::NowFileTime();
    const uint64_t span = uint64_t(std::max(days, 0)) * 24 * kFileTimePerHour;
    const uint64_t cutoff = now > span ? now - span : 0;

    int32_t count = 0;
    for (const std::filesystem::path& folder : folders) {
        try {
            count += CleanFolder(folder, days, cutoff, guarded);
        } catch (const std::exception&) {
            // One unreadable folder must not stop the others.
        }
    }
    return count;
}

} // namespace pm
