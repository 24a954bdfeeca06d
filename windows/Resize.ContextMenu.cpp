// Writing and removing the files of the context-menu verb. Removal takes away
// only the files registration writes and the folders it created itself (noted
// in the application entry), so shared folders and other programs' entries stay.
#include "windows/Resize.ContextMenu.h"

#include "base/Error.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

namespace pm {
namespace fs = std::filesystem;
namespace {

// Files update-mime-database and update-desktop-database generate. A folder
// that registration created and that holds nothing but these is ours to remove.
const std::set<std::string>& GeneratedNames(const std::string& folder) {
    static const std::set<std::string> none;
    static const std::set<std::string> applications = {"mimeinfo.cache"};
    static const std::set<std::string> mime = {
        "XMLnamespaces", "aliases", "generic-icons", "globs", "globs2", "icons",
        "magic", "mime.cache", "subclasses", "treemagic", "types", "version",
    };
    if (folder == "applications") return applications;
    if (folder == "mime") return mime;
    return none;
}

// The folders kCreatedFoldersKey names, limited to ours and in our order.
std::vector<std::string> RecordedFolders(const fs::path& dataHome) {
    std::optional<std::string> entry;
    try {
        entry = platform::ReadWholeFile(dataHome / kApplicationEntryPath);
    } catch (const Error&) {
        return {};
    }
    if (!entry) return {};
    const std::string key = std::string(kCreatedFoldersKey) + "=";
    std::set<std::string> named;
    size_t pos = 0;
    while (pos < entry->size()) {
        size_t end = entry->find('\n', pos);
        if (end == std::string::npos) end = entry->size();
        const std::string_view line(entry->data() + pos, end - pos);
        if (line.starts_with(key)) {
            std::string_view list = line.substr(key.size());
            while (!list.empty()) {
                const size_t semi = std::min(list.find(';'), list.size());
                named.emplace(list.substr(0, semi));
                list.remove_prefix(std::min(semi + 1, list.size()));
            }
        }
        pos = end + 1;
    }
    std::vector<std::string> folders;
    for (const std::string& folder : ContextMenuFolders())
        if (named.count(folder) != 0) folders.push_back(folder);
    return folders;
}

const char* MessageForFolder(const std::string& folder) {
    return folder.starts_with("nautilus") ? kMenuCommandMissing : kMenuNotWritable;
}

std::string Detail(const char* operation, const fs::path& path, const std::error_code& ec) {
    return std::string(operation) + " " + path.string() + ": " + ec.message();
}

// Removes a folder that registration created once it holds nothing but what
// the cache commands generated. Anything else in it (another program's file)
// keeps the folder. Best effort: a folder left behind is harmless.
void RemoveCreatedFolder(const fs::path& dataHome, const std::string& folder) {
    const fs::path dir = dataHome / folder;
    const std::set<std::string>& generated = GeneratedNames(folder);
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const bool generatedFile = generated.count(p.filename().string()) != 0 && !it->is_directory(ec);
        // update-mime-database leaves one folder per media type, emptied once no package defines it.
        const bool emptyTypeFolder = folder == "mime" && it->is_directory(ec) && fs::is_empty(p, ec);
        if (!generatedFile && !emptyTypeFolder) return;
        leftovers.push_back(p);
    }
    if (ec) return;
    for (const fs::path& p : leftovers) fs::remove(p, ec);
    fs::remove(dir, ec);
}

void Register(const fs::path& dataHome, const fs::path& program) {
    std::error_code ec;
    // The data folder itself is shared by every program: created when missing,
    // but never noted, so never removed.
    fs::create_directories(dataHome, ec);
    if (ec) throw Error(kMenuNotWritable, Detail("create", dataHome, ec));

    const std::vector<std::string> recorded = RecordedFolders(dataHome);
    std::vector<std::string> createdNow;
    for (const std::string& folder : ContextMenuFolders()) {
        const fs::path dir = dataHome / folder;
        if (fs::create_directory(dir, ec)) createdNow.push_back(folder);
        if (ec) {
            // Nothing has been written into them yet: take back what this call made.
            for (auto it = createdNow.rbegin(); it != createdNow.rend(); ++it) fs::remove(dataHome / *it, ec);
            throw Error(MessageForFolder(folder), Detail("create", dir, ec));
        }
    }
    std::vector<std::string> created;
    for (const std::string& folder : ContextMenuFolders()) {
        const bool ours = std::find(recorded.begin(), recorded.end(), folder) != recorded.end() ||
                          std::find(createdNow.begin(), createdNow.end(), folder) != createdNow.end();
        if (ours) created.push_back(folder);
    }

    for (const TMenuFile& file : ContextMenuFiles(program, created)) {
        const fs::path target = dataHome / file.RelativePath;
        const char* message = file.IsCommand ? kMenuCommandMissing : kMenuNotWritable;
        try {
            platform::WriteFileAtomic(target, file.Content);
        } catch (const Error& e) {
            throw Error(message, e.what() + std::string(" (") + e.Detail() + ")");
        }
        using P = fs::perms;
        const P mode = P::owner_read | P::owner_write | P::group_read | P::others_read |
                       (file.Executable ? P::owner_exec | P::group_exec | P::others_exec : P::none);
        fs::permissions(target, mode, fs::perm_options::replace, ec);
        if (ec) throw Error(message, Detail("chmod", target, ec));
    }
    RefreshDesktopCaches(dataHome);
}

void Unregister(const fs::path& dataHome) {
    const std::vector<std::string> created = RecordedFolders(dataHome);
    for (const TMenuFile& file : ContextMenuFiles({}, {})) {
        const fs::path target = dataHome / file.RelativePath;
        std::error_code ec;
        fs::remove(target, ec);
        // A file where one of our folders belongs means there is nothing of ours to remove.
        if (ec && ec != std::errc::not_a_directory) throw Error(kMenuNotRemovable, Detail("remove", target, ec));
        // A write that failed half-way leaves its temporary file; it is ours too.
        fs::path temp = target;
        temp += ".new";
        fs::remove(temp, ec);
    }
    RefreshDesktopCaches(dataHome);
    for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveCreatedFolder(dataHome, *it);
}

} // namespace

fs::path DataHomeFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return fs::path(home) / ".local" / "share";
    return {};
}

bool IsContextMenuRegisteredIn(const fs::path& dataHome) {
    if (dataHome.empty()) return false;
    std::error_code ec;
    return fs::exists(dataHome / kApplicationEntryPath, ec);
}

void RegisterContextMenuIn(const fs::path& dataHome, const fs::path& program, bool add) {
    if (add) {
        if (dataHome.empty()) throw Error(kMenuNotWritable, "no XDG_DATA_HOME and no HOME");
        if (program.empty() || !program.is_absolute())
            throw Error(kMenuNotWritable, "program path unknown: " + program.string());
        Register(dataHome, program);
    } else {
        if (dataHome.empty()) return; // nowhere to look, so nothing registered
        Unregister(dataHome);
    }
}

} // namespace pm
