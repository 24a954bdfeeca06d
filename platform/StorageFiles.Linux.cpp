#include "platform/StorageFiles.h"

#include "base/Error.h"
#include "platform/SystemError.h"

#include <cerrno>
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

bool CreateNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& data, size_t block) {
    // O_EXCL makes the name choice safe between threads and processes without
    // a lock, and refuses to follow a link planted under the name.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.Get() < 0) {
        const int err = errno;
        if (err == EEXIST) return false;
        Fail(err, "open", path);
    }
    int err = WriteAll(fd.Get(), data.data(), data.size(), block);
    const int closeErr = fd.Close();
    if (err == 0) err = closeErr;
    if (err != 0) {
        ::unlink(path.c_str());
        Fail(err, "write", path);
    }
    return true;
}

void ReplaceFile(const std::filesystem::path& path, const std::string& data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.Get() < 0) Fail(errno, "open", path);
    int err = WriteAll(fd.Get(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const int closeErr = fd.Close();
    if (err == 0) err = closeErr;
    if (err != 0) Fail(err, "write", path);
}

int ReplaceFileLocked(const std::filesystem::path& path, const std::string& data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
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
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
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

void MakeFolder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) Fail(errno, "mkdir", path);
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
