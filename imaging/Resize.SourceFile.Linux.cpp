#include "imaging/Resize.SourceFile.h"
#include "base/Translate.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"
#include "imaging/codecs/Resize.Decoder.h"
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
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer, and a device could block; the type is checked right after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) Fail("open", path, errno);
    TFd guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail("fstat", path, errno);
    if (S_ISDIR(st.st_mode)) Fail("read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) ThrowDecodeError("not a regular file: " + path.string());
    if (uint64_t(st.st_size) > kMaxSourceFileBytes)
        throw Error(Tr(kSourceTooLargeMessage), path.string() + ": " + std::to_string(st.st_size) + " bytes");
    // Regular files ignore O_NONBLOCK; it is cleared anyway so that a file
    // system that honours it cannot turn a slow read into EAGAIN.
    (void)::fcntl(fd, F_SETFL, 0);

    std::vector<uint8_t> bytes;
    // The size is a hint only: a file that grows meanwhile is read to its
    // end, but never past the cap.
    bytes.resize(size_t(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > kMaxSourceFileBytes)
                throw Error(Tr(kSourceTooLargeMessage), path.string() + ": grew while being read");
            bytes.resize(std::min<size_t>(bytes.size() * 2, size_t(kMaxSourceFileBytes) + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read", path, errno);
        }
        if (n == 0) break;
        used += size_t(n);
    }
    if (used > kMaxSourceFileBytes) throw Error(Tr(kSourceTooLargeMessage), path.string() + ": grew while being read");
    bytes.resize(used);
    return bytes;
}

} // namespace pm
