#include "platform/AtomicFile.h"

#include "base/Error.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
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

namespace {

// Temporary files are named ".<target name>.<6 random characters>" beside the
// target: hidden, unique per writer (mkstemp), and recognisable for tidying.
std::string TempPrefix(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }

// A writer holds an exclusive lock on its temporary file until it has renamed
// it; one whose lock can be taken belongs to a writer that was killed before
// its rename, and goes. Files younger than a minute are left alone, so that a
// writer between mkstemp and flock is never robbed of its file.
void RemoveAbandonedTemps(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        std::error_code timeError;
        const auto written = std::filesystem::last_write_time(it->path(), timeError);
        if (timeError || now - written < std::chrono::minutes(1)) continue;
        Fd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        ::unlink(it->path().c_str());
    }
}

} // namespace

void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = TempPrefix(target);
    std::string temp = (folder / (prefix + "XXXXXX")).string();
    // A unique name per writer: two processes saving at once each write their
    // own complete file, and the later rename wins whole.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) Fail("mkstemp", temp, errno);
    bool renamed = false;
    struct TRemoveTemp {
        const std::string& path;
        const bool& renamed;
        ~TRemoveTemp() {
            if (!renamed) ::unlink(path.c_str());
        }
    } removeTemp{temp, renamed};
    (void)::flock(fd.get(), LOCK_EX);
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
    // The lock lasts until the rename: the descriptor closes only afterwards.
    if (::rename(temp.c_str(), target.c_str()) != 0) Fail("rename", target, errno);
    renamed = true; // NOLINT(clang-analyzer-deadcode.DeadStores): read by removeTemp's destructor
    // EINTR from close after a successful fsync loses nothing.
    if (fd.Close() != 0 && errno != EINTR) Fail("close", target, errno);

    // The rename is durable only once the folder entry is on disk. Some file
    // systems cannot sync a folder (EINVAL); the rename stands there anyway.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) Fail("open", folder, errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) Fail("fsync", folder, errno);

    // Tidying never fails the save: files of writers killed before their
    // rename, and the fixed-name temporary file of earlier versions.
    RemoveAbandonedTemps(folder, prefix);
    std::filesystem::path legacy = target;
    legacy += ".new";
    ::unlink(legacy.c_str());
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
