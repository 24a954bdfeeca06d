#include "imaging/Resize.SourceFile.h"
#include "base/Translate.h"
#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Error.h"
#include "imaging/Resize.Memory.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace pm {
namespace {

[[noreturn]] void Fail(const char* operation, const std::filesystem::path& path, int error) {
    throw Error(platform::SystemErrorText(error), std::string(operation) + " " + path.string(), TErrorKind::Io);
}

// size bytes, uninitialised; a large buffer advised before anything touches it.
std::unique_ptr<uint8_t[]> FreshBuffer(size_t size) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    AdviseHugePages(buffer.get(), size);
    return buffer;
}

} // namespace

void CheckSourceName(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.find('\0') != std::string::npos)
        throw Error(Fill(Tr("Der Dateiname „%1“ enthält ein Nullzeichen; so kann keine Datei heißen."), {ShowNul(name)}),
                    "NUL in the name", TErrorKind::InvalidName);
    if (name.size() > platform::MaxPathBytes())
        throw Error(Fill(Tr("Der Dateiname ist mit %1 Bytes länger, als ein Pfad sein darf (%2 Bytes)."),
                         {std::to_string(name.size()), std::to_string(platform::MaxPathBytes())}),
                    "path too long", TErrorKind::InvalidName);
}

TSourceBytes ReadSourceFile(const std::filesystem::path& path) {
    CheckSourceName(path);
    // Without waiting: opening a FIFO for reading would otherwise wait for a
    // writer, and a device could block; the kind is checked right after.
    std::error_code ec;
    platform::TFileReader file;
    if (!file.OpenWithoutWaiting(path, ec)) Fail("open", path, ec.value());
    platform::TFileKind kind{};
    uint64_t size = 0;
    if (!file.Kind(kind, ec)) Fail("fstat", path, ec.value());
    if (kind == platform::TFileKind::Folder) Fail("read", path, EISDIR);
    if (kind != platform::TFileKind::Regular) ThrowNotAnImage("not a regular file: " + path.string());
    if (!file.Size(size, ec)) Fail("fstat", path, ec.value());
    if (size > kMaxSourceFileBytes)
        throw Error(Tr(kSourceTooLargeMessage), path.string() + ": " + std::to_string(size) + " bytes");

    // The size is a hint only: a file that grows meanwhile is read to its
    // end, but never past the cap. One byte more than the size shows growth
    // without a second read.
    size_t capacity = size_t(size) + 1;
    TSourceBytes bytes;
    bytes.data_ = FreshBuffer(capacity);
    size_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (used > kMaxSourceFileBytes)
                throw Error(Tr(kSourceTooLargeMessage), path.string() + ": grew while being read");
            const size_t grown = std::min<size_t>(capacity * 2, size_t(kMaxSourceFileBytes) + 1);
            std::unique_ptr<uint8_t[]> larger = FreshBuffer(grown);
            std::memcpy(larger.get(), bytes.data_.get(), used);
            bytes.data_ = std::move(larger);
            capacity = grown;
        }
        const size_t n = file.Read(reinterpret_cast<char*>(bytes.data_.get() + used), capacity - used, ec);
        if (ec) Fail("read", path, ec.value());
        if (n == 0) break;
        used += n;
    }
    if (used > kMaxSourceFileBytes) throw Error(Tr(kSourceTooLargeMessage), path.string() + ": grew while being read");
    bytes.size_ = used;
    return bytes;
}

} // namespace pm
