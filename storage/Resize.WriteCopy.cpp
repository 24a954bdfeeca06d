#include "storage/Resize.Storage.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "base/Text.h"
#include "platform/StorageFiles.h"
#include "storage/Resize.Marker.h"

#include <optional>
#include <string_view>

namespace pm {
namespace {

constexpr size_t kStemCharacters = 200;
// A file name holds at most 255 bytes here; the longest numbered name adds
// " (10000)" and ".jpg", so a stem may keep 243 bytes.
constexpr size_t kStemBytes = 255 - 8 - 4;
constexpr int kMaxNumber = 10000;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts to at most maxChars characters and maxBytes bytes without splitting a
// UTF-8 sequence; a stray byte counts as one character.
std::string CutUtf8(const std::string& text, size_t maxChars, size_t maxBytes) {
    size_t chars = 0;
    size_t end = 0;
    while (end < text.size()) {
        size_t next = end + 1;
        while (next < text.size() && IsContinuation(text[next])) ++next;
        if (chars == maxChars || next > maxBytes) break;
        ++chars;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace

std::string OutputStem(const std::string& name, const TOptions& options) {
    std::string_view base = name;
    if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
    const std::string cleaned = CleanNamePart(options.Prefix + std::string(base) + options.Suffix);
    std::string stem(Trim(cleaned));
    if (stem.empty() || stem == "." || stem == "..") stem = "Bild";
    return CutUtf8(stem, kStemCharacters, kStemBytes);
}

namespace {

// A failure here is the folder's (no access, disk full), so it is named.
void StartPending(std::optional<platform::storagefs::TPendingFile>& pending, const std::filesystem::path& folder,
                  const std::vector<uint8_t>& data) {
    try {
        pending.emplace(folder, data, kWriteBlock);
    } catch (const Error& e) {
        throw Error(FolderNotWritableText(folder, e.what()), e.Detail(), TErrorKind::Io);
    }
}

} // namespace

void ReplaceCopy(const std::vector<uint8_t>& data, const std::filesystem::path& path) {
    if (data.empty()) throw Error(Tr("Leere Bilddatei."));
    std::optional<platform::storagefs::TPendingFile> pending;
    StartPending(pending, path.parent_path(), data);
    pending->Replace(path);
}

std::filesystem::path WriteCopy(const std::vector<uint8_t>& data, const std::filesystem::path& folder,
                                const std::string& name, const std::string& ext, const TOptions& options) {
    const std::string stem = OutputStem(name, options);
    if (!SameTextAscii(ext, ".jpg") && !SameTextAscii(ext, ".png")) throw Error(Tr("Unbekanntes Ausgabeformat."), ext);
    if (data.empty()) throw Error(Tr("Leere Bilddatei."));

    // Within a held batch the numbers before the last one given are taken
    // already, so the search starts after it: a batch of n sources of one
    // name costs n creations, not n * n / 2.
    // Written and flushed once under a hidden temporary name, then published
    // under the first free name: no final name ever shows a half-written
    // copy, even when the process is killed meanwhile.
    std::optional<platform::storagefs::TPendingFile> pending;
    StartPending(pending, folder, data);
    const std::string key = stem + ext;
    for (int n = LastNumber(folder, key) + 1; n <= kMaxNumber; ++n) {
        const std::string fileName = n == 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
        const std::filesystem::path path = folder / fileName;
        if (!pending->Publish(path)) {
            NoteNumber(folder, key, n);
            continue;
        }
        NoteNumber(folder, key, n);
        if (options.FixedFolder) return path;
        // Recorded only after the copy is complete under its name, so the
        // signature is that of the final file and the lock is held briefly.
        try {
            const std::string signature = FileSignature(path);
            if (signature.empty()) throw Error(Tr("Ausgabedatei nicht lesbar."), path.string());
            AppendMarkerRecord(folder, signature, fileName);
        } catch (...) {
            platform::storagefs::RemoveFile(path);
            throw;
        }
        return path;
    }
    throw Error(Tr("Kein freier Dateiname gefunden."), folder.string());
}

} // namespace pm
