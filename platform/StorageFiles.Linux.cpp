#include "platform/StorageFiles.h"

#include "base/Error.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace pm::platform::storagefs {
namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

uint64_t ToFileTime(const timespec& t) {
    return uint64_t(int64_t(t.tv_sec) * 10000000LL + int64_t(t.tv_nsec) / 100 + kUnixEpochAsFileTime);
}

[[noreturn]] void Fail(int err, const char* operation, const std::filesystem::path& path) {
    throw Error(platform::SystemErrorText(err), std::string(operation) + " " + path.string(), TErrorKind::Io);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Close reports the delayed write errors some file systems only give here.
    int Close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes in pieces of at most block bytes.
int WriteAll(int fd, const uint8_t* data, size_t size, size_t block = SIZE_MAX) {
    while (size > 0) {
        const size_t chunk = size < block ? size : block;
        const ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

} // namespace

TFileInfo Inspect(const std::filesystem::path& path) {
    TFileInfo info;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return info;
    info.Exists = true;
    info.Link = S_ISLNK(st.st_mode);
    info.Directory = S_ISDIR(st.st_mode);
    info.Regular = S_ISREG(st.st_mode);
    info.WriteTime = ToFileTime(st.st_mtim);
    info.ChangeTime = ToFileTime(st.st_ctim);
    info.Size = uint64_t(st.st_size);
    return info;
}

bool IsDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string RandomHex(size_t bytes) {
    uint8_t raw[16] = {};
    if (bytes > sizeof raw) bytes = sizeof raw;
    if (!RandomBytes(raw, bytes)) {
        // Without the random source a clock and counter still give distinct names.
        static std::atomic<uint64_t> counter{0};
        const uint64_t v = NowFileTime() ^ (counter.fetch_add(1) << 48) ^ uint64_t(::getpid());
        std::memcpy(raw, &v, std::min(bytes, sizeof v));
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(digits[raw[i] >> 4]);
        out.push_back(digits[raw[i] & 15]);
    }
    return out;
}

bool SameFile(int fd, const std::filesystem::path& path) {
    struct stat byFd {}, byName {};
    return ::fstat(fd, &byFd) == 0 && ::lstat(path.c_str(), &byName) == 0 && byFd.st_dev == byName.st_dev &&
           byFd.st_ino == byName.st_ino;
}

// The folder entry of a rename is durable only once the folder is synced.
// Best effort: the copy stands under its name either way, and some file
// systems cannot sync a folder at all.
void SyncFolder(const std::filesystem::path& folder) noexcept {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
}

bool IsPendingName(const std::string& name) {
    return name.size() > std::strlen(kPendingPrefix) + std::strlen(kPendingSuffix) &&
           name.starts_with(kPendingPrefix) && name.ends_with(kPendingSuffix);
}

} // namespace

TPendingFile::TPendingFile(const std::filesystem::path& folder, const std::vector<uint8_t>& data, size_t block) {
    // A sweeper of another process may take the lock in the moment between
    // creation and flock and remove the file; the name is then no longer
    // ours, and a fresh one is made.
    for (int attempt = 0; FFd < 0; ++attempt) {
        const std::filesystem::path path = folder / (kPendingPrefix + RandomHex(8) + kPendingSuffix);
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.Get() < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            Fail(errno, "open", path);
        }
        if (::flock(fd.Get(), LOCK_EX) != 0) {
            const int err = errno;
            ::unlink(path.c_str());
            Fail(err, "flock", path);
        }
        if (!SameFile(fd.Get(), path)) {
            if (attempt < 16) continue;
            Fail(ENOENT, "open", path);
        }
        FPath = path;
        FFd = fd.Release();
    }
    int err = WriteAll(FFd, data.data(), data.size(), block);
    if (err == 0 && ::fsync(FFd) != 0) err = errno;
    if (err != 0) {
        ::unlink(FPath.c_str());
        ::close(FFd);
        FFd = -1;
        Fail(err, "write", FPath);
    }
}

TPendingFile::~TPendingFile() {
    if (!FPublished && !FPath.empty()) ::unlink(FPath.c_str());
    // The lock ends only now, after the rename or the removal.
    if (FFd >= 0) ::close(FFd);
}

bool TPendingFile::Publish(const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, FPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EEXIST) return false;
        // File systems without the no-replace rename: a hard link also
        // refuses a taken name; then the temporary name goes.
        if (err == EINVAL || err == ENOSYS) {
            if (::link(FPath.c_str(), path.c_str()) == 0) {
                ::unlink(FPath.c_str());
                err = 0;
            } else {
                err = errno;
                if (err == EEXIST) return false;
            }
        }
        if (err != 0) Fail(err, "rename", path);
    }
    FPublished = true;
    SyncFolder(path.parent_path());
    return true;
}

void TPendingFile::Replace(const std::filesystem::path& path) {
    if (::rename(FPath.c_str(), path.c_str()) != 0) Fail(errno, "rename", path);
    FPublished = true;
    SyncFolder(path.parent_path());
}

int RemoveStalePending(const std::filesystem::path& folder) noexcept {
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (!IsPendingName(path.filename().string())) continue;
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Still the file that was locked, not one published meanwhile and
        // replaced by a new writer's under the same name.
        if (SameFile(fd.Get(), path) && ::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

void ReplaceFile(const std::filesystem::path& path, const std::string& data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) Fail(errno, "open", path);
    int err = WriteAll(fd.Get(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const int closeErr = fd.Close();
    if (err == 0) err = closeErr;
    if (err != 0) Fail(err, "write", path);
}

int ReplaceFileLocked(const std::filesystem::path& path, const std::string& data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) Fail(errno, "open", path);
    if (::flock(fd.Get(), LOCK_SH) != 0) Fail(errno, "flock", path);
    if (::ftruncate(fd.Get(), 0) != 0) Fail(errno, "truncate", path);
    if (const int err = WriteAll(fd.Get(), reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        Fail(err, "write", path);
    return fd.Release();
}

void CloseLocked(int fd) noexcept {
    if (fd >= 0) ::close(fd);
}

int TryLockExclusive(const std::filesystem::path& path) noexcept {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Get() < 0) return -1;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return -1;
    return fd.Release();
}

void AppendToFile(const std::filesystem::path& path, const std::string& data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) Fail(errno, "open", path);
    int err = WriteAll(fd.Get(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const int closeErr = fd.Close();
    if (err == 0) err = closeErr;
    if (err != 0) Fail(err, "append", path);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) Fail(errno, "open", path);
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "read", path);
        }
        if (n == 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

bool ReadHeadAndTail(const std::filesystem::path& path, size_t n, std::string& head, std::string& tail) noexcept {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto readAt = [&](std::string& out, off_t at, size_t count) {
        out.assign(count, '\0');
        size_t got = 0;
        while (got < count) {
            const ssize_t r = ::pread(fd.Get(), out.data() + got, count - got, at + off_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    };
    const size_t size = size_t(st.st_size);
    const size_t count = std::min(n, size);
    try {
        return readAt(head, 0, count) && readAt(tail, off_t(size - count), count);
    } catch (...) {
        return false;
    }
}

int FolderWriteError(const std::filesystem::path& folder) noexcept {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

void MakeFolder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) Fail(errno, "mkdir", path);
}

bool RemoveFile(const std::filesystem::path& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::filesystem::path& path) noexcept {
    return ::rmdir(path.c_str()) == 0;
}

bool RandomBytes(uint8_t* buffer, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::getrandom(buffer, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buffer += n;
        size -= size_t(n);
    }
    return true;
}

uint64_t NowFileTime() noexcept {
    timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ToFileTime(t);
}

} // namespace pm::platform::storagefs
