#include "imaging/Resize.SourceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"
#include "platform/SystemError.h"

namespace pm {
namespace {

[[noreturn]] void Fail(const char* operation, const std::filesystem::path& path, int error) {
    throw Error(platform::SystemErrorText(error), std::string(operation) + " " + path.string(), TErrorKind::Io);
}

struct TFd {
    int fd;
    ~TFd() { ::close(fd); }
};

} // namespace

std::vector<uint8_t> ReadSourceFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", path, errno);
    TFd guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail("fstat", path, errno);
    std::vector<uint8_t> bytes;
    // The size is a hint only: a file that changes meanwhile is read to its end.
    size_t capacity = st.st_size > 0 ? size_t(st.st_size) : 0;
    bytes.resize(capacity + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read", path, errno);
        }
        if (n == 0) break;
        used += size_t(n);
    }
    bytes.resize(used);
    return bytes;
}

} // namespace pm
