#include "storage/Resize.Storage.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "options/Resize.Folders.h"
#include "platform/SystemError.h"
#include "platform/StorageFiles.h"
#include "storage/Resize.Marker.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace pm {
namespace {

// Adds one separator unless the text already ends with one.
std::string WithTrailingSeparator(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

std::filesystem::path CheckedFixedFolder(const std::string& directory) {
    // NUL is the one character a path cannot hold on this platform.
    if (directory.find('\0') != std::string::npos)
        throw Error(platform::SystemErrorText(EINVAL), "fixed folder contains NUL");
    const std::filesystem::path dir(directory);
    if (!dir.is_absolute() || !platform::storagefs::IsDirectory(dir))
        throw Error(Tr("Der feste Zielordner ist nicht verfügbar. Bitte Einstellungen prüfen."), directory);
    std::filesystem::path folder = dir.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty last element.
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    // Names on this file system compare byte for byte, so the prefix test is
    // case-sensitive; the separators make .../CacheOld differ from .../Cache/.
    const std::string cache = WithTrailingSeparator(CacheFolder().lexically_normal());
    if (WithTrailingSeparator(folder).starts_with(cache))
        throw Error(Tr("Der feste Zielordner darf nicht im temporären Bereich liegen."), folder.string());
    return folder;
}

// A random version-4 GUID in its upper-case 8-4-4-4-12 text form.
bool NewGuidText(std::string& text) {
    uint8_t b[16];
    if (!platform::storagefs::RandomBytes(b, sizeof b)) return false;
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    text.assign(out, 36);
    return true;
}

} // namespace

std::string FolderNotWritableText(const std::filesystem::path& folder, const std::string& reason) {
    return Fill(Tr("In den Zielordner %1 kann nicht geschrieben werden: %2"), {folder.string(), reason});
}

void TBatchFolderHold::Release() noexcept {
    if (FFolder.empty()) return;
    StopNumbering(FFolder);
    platform::storagefs::CloseLocked(FMarker);
    FMarker = -1;
    FFolder.clear();
}

std::filesystem::path MakeBatchFolder(const TOptions& options, TBatchFolderHold* hold) {
    if (hold) hold->Release();
    if (options.FixedFolder) {
        std::filesystem::path folder = CheckedFixedFolder(options.Directory);
        // Said once, naming the folder, before any picture is decoded.
        if (const int err = platform::storagefs::FolderWriteError(folder))
            throw Error(FolderNotWritableText(folder, platform::SystemErrorText(err)), folder.string(), TErrorKind::Io);
        // What an earlier run that was killed left half-written there.
        platform::storagefs::RemoveStalePending(folder);
        if (hold) {
            hold->FFolder = folder;
            StartNumbering(folder);
        }
        return folder;
    }

    const std::filesystem::path root = CacheFolder();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec || IsMissingOrLink(root) || !platform::storagefs::IsDirectory(root))
        throw Error(Tr("Der temporäre Ordner ist nicht verfügbar."), root.string() + ": " + ec.message());

    std::string guid;
    if (!NewGuidText(guid)) throw Error(Tr("Ordnerkennung kann nicht erzeugt werden."), "getrandom failed");

    const std::filesystem::path folder = root / ("PM-" + guid);
    platform::storagefs::MakeFolder(folder);
    try {
        if (hold) {
            hold->FMarker = CreateLockedMarker(folder);
            hold->FFolder = folder;
            StartNumbering(folder);
        } else {
            CreateMarker(folder);
        }
    } catch (...) {
        if (hold) hold->Release();
        // A folder without marker would never be cleaned up.
        platform::storagefs::RemoveFile(folder / kMarkerName);
        platform::storagefs::RemoveEmptyFolder(folder);
        throw;
    }
    return folder;
}

} // namespace pm
