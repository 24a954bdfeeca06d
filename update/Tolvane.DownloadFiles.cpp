#include "update/Tolvane.DownloadFiles.h"

#include "update/Tolvane.Failure.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pm {
namespace {

[[noreturn]] void ThrowFolder(const std::filesystem::path& folder, const std::string& reason) {
    throw Error("Der Ordner \"" + folder.string() + "\" für das Update konnte nicht angelegt werden. " + reason);
}

void CheckPrivate(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) ThrowFolder(folder, std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        ThrowFolder(folder, "Er ist kein eigener Ordner des Benutzers oder für andere beschreibbar.");
}

} // namespace

void PrepareDownloadFolder(const std::filesystem::path& folder, const std::filesystem::path& privateFrom) {
    if (folder.empty() || folder.native().find('\0') != std::string::npos)
        ThrowFolder(folder, "Der Name ist ungültig.");
    std::vector<std::filesystem::path> privateLevels;
    if (!privateFrom.empty()) {
        // privateFrom is a folder below the cache base, folder is at or below it.
        const std::filesystem::path rel = folder.lexically_relative(privateFrom.parent_path());
        std::filesystem::path level = privateFrom.parent_path();
        // The cache base itself is the user's and shared with other programs.
        std::error_code ec;
        std::filesystem::create_directories(level, ec);
        if (ec) ThrowFolder(level, ec.message());
        for (const auto& part : rel) {
            level /= part;
            privateLevels.push_back(level);
        }
        for (const auto& p : privateLevels)
            if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) ThrowFolder(p, std::strerror(errno));
    } else {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) ThrowFolder(folder, ec.message());
        privateLevels.push_back(folder);
    }
    for (const auto& p : privateLevels) CheckPrivate(p);
    // An older folder of ours may have been made with a looser mode.
    if (::chmod(folder.c_str(), 0700) != 0) ThrowFolder(folder, std::strerror(errno));
}

TPartFile::TPartFile(const std::filesystem::path& path) {
    FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (FFd < 0) ThrowFileSystem(errno, "open " + path.string());
}

TPartFile::~TPartFile() {
    if (FFd >= 0) ::close(FFd);
}

void TPartFile::Write(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(FFd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowFileSystem(errno, "write");
        }
        data += n;
        size -= size_t(n);
        FSize += n;
    }
}

void TPartFile::SyncAndClose() {
    if (::fsync(FFd) != 0) ThrowFileSystem(errno, "fsync");
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) ThrowFileSystem(errno, "close");
}

void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) ThrowFileSystem(errno, "rename to " + to.string());
    // The rename itself reaches the disk with the folder's entry. Some file
    // systems can't sync a folder; the file's data is already synced then.
    const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace pm
