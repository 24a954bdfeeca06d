#pragma once
// Files of a download: the folder it lands in, the partial file the body is
// streamed to, and the move of the verified file to the installer's name.
#include "platform/Files.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace pm {

// Creates folder with all missing parents. With privateFrom (the default
// download folder's "Tolvane" level below the cache base) every level from
// privateFrom down is created private (mode 0700), and an existing level must
// be a real folder owned by this user that no one else may write: otherwise
// another local user could swap the installer between its check and its
// start. The folder itself ends up with mode 0700. Any folder passed
// explicitly gets the same check on its last level. Throws pm::Error with a
// German message that names the folder.
void PrepareDownloadFolder(const std::filesystem::path& folder, const std::filesystem::path& privateFrom);

// A partial file created anew (truncated), writable by this process only and
// readable by others; symbolic links are not followed.
class TPartFile {
public:
    explicit TPartFile(const std::filesystem::path& path); // throws FileSystem

    void Write(const char* data, size_t size); // throws FileSystem
    // Flushes to the disk and closes; throws FileSystem.
    void SyncAndClose();
    int64_t Size() const noexcept { return FSize; }

private:
    platform::TFileWriter FFile;
    int64_t FSize = 0;
};

// True when path starts like a Debian package: the ar archive magic
// "!<arch>\n" and a first member named debian-binary. Only such a file is
// handed to the installer, whatever the update information says.
bool IsDebianPackage(const std::filesystem::path& path);

// Renames from over to (replacing it) and syncs the folder, so that the
// installer is on the disk when this returns. Throws FileSystem.
void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace pm
