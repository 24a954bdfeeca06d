#include "imaging/Resize.SourceFile.h"
#include "base/Translate.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/Error.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace pm {
namespace {

[[noreturn]] void Fail(const char* operation, const std::filesystem::path& path, int error) {
    throw Error(platform::SystemErrorText(error), std::string(operation) + " " + path.string(), TErrorKind::Io);
}

} // namespace

std::vector<uint8_t> ReadSourceFile(const std::filesystem::path& path) {
    // Without waiting: opening a FIFO for reading would otherwise wait for a
    // writer, and a device could block; the kind is checked right after.
    std::error_code ec;
    platform::TFileReader file;
    if (!file.OpenWithoutWaiting(path, ec)) Fail("open", path, ec.value());
    platform::TFileKind kind{};
    uint64_t size = 0;
    if (!file.Kind(kind, ec)) Fail("fstat", path, ec.value());
    if (kind == platform::TFileKind::Folder) Fail("read", path, EISDIR);
    if (kind != platform::TFileKind::Regular) ThrowDecodeError("not a regular file: " + path.string());
    if (!file.Size(size, ec)) Fail("fstat", path, ec.value());
    if (size > kMaxSourceFileBytes)
        throw Error(Tr(kSourceTooLargeMessage), path.string() + ": " + std::to_string(size) + " bytes");

    std::vector<uint8_t> bytes;
    // The size is a hint only: a file that grows meanwhile is read to its
    // end, but never past the cap.
    bytes.resize(size_t(size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > kMaxSourceFileBytes)
                throw Error(Tr(kSourceTooLargeMessage), path.string() + ": grew while being read");
            bytes.resize(std::min<size_t>(bytes.size() * 2, size_t(kMaxSourceFileBytes) + 1));
        }
        const size_t n = file.Read(reinterpret_cast<char*>(bytes.data() + used), bytes.size() - used, ec);
        if (ec) Fail("read", path, ec.value());
        if (n == 0) break;
        used += n;
    }
    if (used > kMaxSourceFileBytes) throw Error(Tr(kSourceTooLargeMessage), path.string() + ": grew while being read");
    bytes.resize(used);
    return bytes;
}

} // namespace pm
