#include "platform/Files.h"

#include <climits>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm::platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

int Fd(intptr_t handle) { return static_cast<int>(handle); }

} // namespace

bool TFileReader::Open(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) ec = LastError();
    return !ec;
}

bool TFileReader::OpenWithoutWaiting(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (FHandle < 0) {
        ec = LastError();
        return false;
    }
    // Regular files ignore O_NONBLOCK; it is cleared anyway so that a file
    // system that honours it cannot turn a slow read into EAGAIN. When fstat
    // fails here, Kind reports it.
    struct stat st {};
    if (::fstat(Fd(FHandle), &st) == 0 && S_ISREG(st.st_mode)) (void)::fcntl(Fd(FHandle), F_SETFL, 0);
    return true;
}

bool TFileReader::Kind(TFileKind& kind, std::error_code& ec) const {
    ec.clear();
    struct stat st {};
    if (::fstat(Fd(FHandle), &st) != 0) {
        ec = LastError();
        return false;
    }
    kind = S_ISREG(st.st_mode) ? TFileKind::Regular : S_ISDIR(st.st_mode) ? TFileKind::Folder : TFileKind::Other;
    return true;
}

TFileReader::~TFileReader() {
    if (FHandle >= 0) ::close(Fd(FHandle));
}

bool TFileReader::Size(uint64_t& bytes, std::error_code& ec) const {
    ec.clear();
    struct stat st {};
    if (::fstat(Fd(FHandle), &st) != 0) {
        ec = LastError();
        return false;
    }
    bytes = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    return true;
}

size_t TFileReader::Read(char* data, size_t size, std::error_code& ec) {
    ec.clear();
    for (;;) {
        const ssize_t n = ::read(Fd(FHandle), data, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) {
            ec = LastError();
            return 0;
        }
    }
}

bool TFileWriter::Open(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    FHandle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (FHandle < 0) ec = LastError();
    return !ec;
}

TFileWriter::~TFileWriter() {
    if (FHandle >= 0) ::close(Fd(FHandle));
}

void TFileWriter::Write(const char* data, size_t size, std::error_code& ec) {
    ec.clear();
    while (size > 0) {
        const ssize_t n = ::write(Fd(FHandle), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = LastError();
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

void TFileWriter::SyncAndClose(std::error_code& ec) {
    ec.clear();
    if (::fsync(Fd(FHandle)) != 0) {
        ec = LastError();
        return;
    }
    // The descriptor is gone even when close fails, so it is never closed twice.
    const int fd = Fd(FHandle);
    FHandle = -1;
    if (::close(fd) != 0) ec = LastError();
}

void CreatePrivateFolder(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ec = LastError();
}

bool IsPrivateFolder(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        ec = LastError();
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void MakeFolderPrivate(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    if (::chmod(path.c_str(), 0700) != 0) ec = LastError();
}

void MoveDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    ec.clear();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec = LastError();
        return;
    }
    const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

size_t MaxPathBytes() noexcept { return PATH_MAX - 1; }

} // namespace pm::platform
