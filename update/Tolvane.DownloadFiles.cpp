#include "update/Tolvane.DownloadFiles.h"
#include "base/Translate.h"

#include "update/Tolvane.Failure.h"

#include <fstream>
#include <string_view>
#include <vector>

namespace pm {
namespace {

[[noreturn]] void ThrowFolder(const std::filesystem::path& folder, const std::string& reason) {
    throw Error(Tr("Der Ordner \"") + folder.string() + Tr("\" für das Update konnte nicht angelegt werden. ") + reason);
}

void CheckPrivate(const std::filesystem::path& folder) {
    std::error_code ec;
    const bool isPrivate = platform::IsPrivateFolder(folder, ec);
    if (ec) ThrowFolder(folder, ec.message());
    if (!isPrivate) ThrowFolder(folder, Tr("Er ist kein eigener Ordner des Benutzers oder für andere beschreibbar."));
}

} // namespace

void PrepareDownloadFolder(const std::filesystem::path& folder, const std::filesystem::path& privateFrom) {
    if (folder.empty() || folder.native().find('\0') != std::string::npos)
        ThrowFolder(folder, Tr("Der Name ist ungültig."));
    std::vector<std::filesystem::path> privateLevels;
    if (!privateFrom.empty()) {
        // privateFrom is a folder below the cache base, folder is at or below it.
        const std::filesystem::path rel = folder.lexically_relative(privateFrom.parent_path());
        std::filesystem::path level = privateFrom.parent_path();
        // The cache base itself is the user's and shared with other programs.
        std::error_code ec;
        std::filesystem::create_directories(level, ec);
        if (ec) ThrowFolder(level, ec.message());
        for (const auto& part : rel) {
            level /= part;
            privateLevels.push_back(level);
        }
        for (const auto& p : privateLevels) {
            platform::CreatePrivateFolder(p, ec);
            if (ec) ThrowFolder(p, ec.message());
        }
    } else {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) ThrowFolder(folder, ec.message());
        privateLevels.push_back(folder);
    }
    for (const auto& p : privateLevels) CheckPrivate(p);
    // An older folder of ours may have been made with a looser mode.
    std::error_code ec;
    platform::MakeFolderPrivate(folder, ec);
    if (ec) ThrowFolder(folder, ec.message());
}

TPartFile::TPartFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!FFile.Open(path, ec)) ThrowFileSystem(ec, "open " + path.string());
}

void TPartFile::Write(const char* data, size_t size) {
    std::error_code ec;
    FFile.Write(data, size, ec);
    if (ec) ThrowFileSystem(ec, "write");
    FSize += int64_t(size);
}

void TPartFile::SyncAndClose() {
    std::error_code ec;
    FFile.SyncAndClose(ec);
    if (ec) ThrowFileSystem(ec, FFile.IsOpen() ? "fsync" : "close");
}

bool IsDebianPackage(const std::filesystem::path& path) {
    // The magic, then the first member's 60-byte header, whose name field
    // (16 bytes) is "debian-binary" padded with blanks, or with a GNU "/".
    constexpr std::string_view kMagic = "!<arch>\n", kMember = "debian-binary";
    char head[8 + 16] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(head, sizeof head)) return false;
    const std::string_view text(head, sizeof head);
    if (!text.starts_with(kMagic)) return false;
    const std::string_view name = text.substr(kMagic.size());
    if (!name.starts_with(kMember)) return false;
    for (const char c : name.substr(kMember.size()))
        if (c != ' ' && c != '/') return false;
    return true;
}

void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    platform::MoveDurably(from, to, ec);
    if (ec) ThrowFileSystem(ec, "rename to " + to.string());
}

} // namespace pm
