#include "platform/AtomicFile.h"

#include "base/Error.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm::platform {
namespace {

[[noreturn]] void Fail(const char* operation, const std::filesystem::path& path, int errnoValue) {
    throw Error(SystemErrorText(errnoValue),
                std::string(operation) + " " + path.string() + ": errno " + std::to_string(errnoValue));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result; on Linux the descriptor is gone even
    // when close fails, so it is never closed twice.
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

} // namespace

void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temp = target;
    temp += ".new";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) Fail("open", temp, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", temp, errno);
        }
        done += size_t(n);
    }
    if (::fsync(fd.get()) != 0) Fail("fsync", temp, errno);
    // EINTR from close after a successful fsync loses nothing.
    if (fd.Close() != 0 && errno != EINTR) Fail("close", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) Fail("rename", target, errno);

    // The rename is durable only once the folder entry is on disk. Some file
    // systems cannot sync a folder (EINVAL); the rename stands there anyway.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) Fail("open", folder, errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) Fail("fsync", folder, errno);
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail("open", path, errno);
    }
    std::string out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) out.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read", path, errno);
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

} // namespace pm::platform
