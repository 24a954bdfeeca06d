// Writing and removing the entries of the context-menu verb. Removal takes away
// only the files registration writes, the folders it created itself, its
// Thunar action and the default applications an earlier version wrote (all
// noted in the application entry), so shared folders, other programs' entries
// and the user's own actions and defaults stay.
#include "windows/Resize.ContextMenu.h"

#include "base/Error.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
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

// Every list of the application entry's record, as written.
std::vector<std::string> RecordedList(const std::string& entry, const char* key) {
    const std::string prefix = std::string(key) + "=";
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < entry.size()) {
        size_t end = entry.find('\n', pos);
        if (end == std::string::npos) end = entry.size();
        const std::string_view line(entry.data() + pos, end - pos);
        if (line.starts_with(prefix)) {
            std::string_view list = line.substr(prefix.size());
            while (!list.empty()) {
                const size_t semi = std::min(list.find(';'), list.size());
                if (semi > 0) items.emplace_back(list.substr(0, semi));
                list.remove_prefix(std::min(semi + 1, list.size()));
            }
        }
        pos = end + 1;
    }
    return items;
}

// What the application entry says registration created and added, limited to
// what registration can create (folders in our order), so that a changed
// entry cannot make removal take away anything else.
TMenuRecord Recorded(const fs::path& dataHome) {
    std::optional<std::string> entry;
    try {
        entry = platform::ReadWholeFile(dataHome / kApplicationEntryPath);
    } catch (const Error&) {
        return {};
    }
    if (!entry) return {};
    TMenuRecord record;
    const std::vector<std::string> folders = RecordedList(*entry, kCreatedFoldersKey);
    const std::set<std::string> named(folders.begin(), folders.end());
    for (const std::string& folder : ContextMenuFolders())
        if (named.count(folder) != 0) record.CreatedFolders.push_back(folder);
    const std::set<std::string> configs = {"Thunar", kThunarActionsPath, kMimeAppsPath, kDefaultsGroupMark};
    for (const std::string& item : RecordedList(*entry, kCreatedConfigKey))
        if (configs.count(item) != 0) record.CreatedConfig.push_back(item);
    for (const std::string& item : RecordedList(*entry, kKeptDefaultsKey)) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0 && eq + 1 < item.size())
            record.KeptDefaults.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return record;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

const char* MessageForFolder(const std::string& folder) {
    // The Scripts folder holds the command; nautilus-python's folders do not.
    return folder == "nautilus" || folder.starts_with("nautilus/") ? Tr(kMenuCommandMissing) : Tr(kMenuNotWritable);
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

bool IsUtf8(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// A file the user keeps as a link (a dotfile repository) is changed where it
// lives, not replaced by a copy.
fs::path Resolved(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p;
    const fs::path target = fs::canonical(p, ec);
    return ec ? p : target;
}

std::optional<std::string> ReadOrFail(const fs::path& p, const char* message) {
    try {
        return platform::ReadWholeFile(p);
    } catch (const Error& e) {
        throw Error(message, e.what() + std::string(" (") + e.Detail() + ")");
    }
}

// Replaces the file, keeping the mode of the one it replaces.
void ReplaceFile(const fs::path& target, const std::string& content, const char* message) {
    std::error_code ec;
    const fs::file_status before = fs::status(target, ec);
    try {
        platform::WriteFileAtomic(target, content);
    } catch (const Error& e) {
        throw Error(message, e.what() + std::string(" (") + e.Detail() + ")");
    }
    if (fs::exists(before)) fs::permissions(target, before.permissions(), fs::perm_options::replace, ec);
}

// What Thunar reads while the user has no uca.xml: the first one of the
// config dirs, whose actions (such as "Open Terminal Here") a new user file
// must keep offering.
std::string ThunarSeed(const TMenuPlaces& places) {
    for (const fs::path& dir : places.ConfigDirs) {
        std::optional<std::string> text;
        try {
            text = platform::ReadWholeFile(dir / kThunarActionsPath);
        } catch (const Error&) {
            continue;
        }
        if (text && WithoutThunarAction(*text)) return *text;
    }
    return EmptyThunarActions();
}

// The Thunar action added to the user's uca.xml (or to what Thunar reads
// while he has none), worked out before anything changes: a file that cannot
// be merged stops registration first.
struct TThunarChange {
    fs::path File;
    std::optional<std::string> Before, After;
};

TThunarChange PrepareThunarAction(const TMenuPlaces& places, const fs::path& program) {
    TThunarChange change;
    change.File = Resolved(places.ConfigHome / kThunarActionsPath);
    change.Before = ReadOrFail(change.File, Tr(kMenuNotWritable));
    change.After = WithThunarAction(change.Before ? *change.Before : ThunarSeed(places), ThunarAction(program));
    if (!change.After) throw Error(Tr(kMenuNotWritable), "not a well-formed actions file: " + change.File.string());
    return change;
}

// Creates Thunar's folder where missing; note gets each folder or file this creates.
template <typename Note>
void PrepareThunarFolder(const TMenuPlaces& places, const TThunarChange& change, Note note) {
    if (change.After == change.Before) return;
    std::error_code ec;
    fs::create_directories(places.ConfigHome, ec);
    if (fs::create_directory(places.ConfigHome / "Thunar", ec)) note("Thunar");
    if (ec) throw Error(Tr(kMenuNotWritable), Detail("create", places.ConfigHome / "Thunar", ec));
    if (!change.Before) note(kThunarActionsPath);
}

void CommitThunarAction(const TThunarChange& change) {
    if (change.After != change.Before) ReplaceFile(change.File, *change.After, Tr(kMenuNotWritable));
}

void Unregister(const TMenuPlaces& places, bool withThunar);

// The file managers' folders below the data folder, made where missing; the
// record then names every one that registration ever created. On a failure
// nothing has been written into them yet, and the ones this call made go again.
void CreateMenuFolders(const fs::path& dataHome, TMenuRecord& record) {
    std::error_code ec;
    // The data folder itself is shared by every program: created when missing,
    // but never noted, so never removed.
    fs::create_directories(dataHome, ec);
    if (ec) throw Error(Tr(kMenuNotWritable), Detail("create", dataHome, ec));

    std::vector<std::string> createdNow;
    for (const std::string& folder : ContextMenuFolders()) {
        const fs::path dir = dataHome / folder;
        if (fs::create_directory(dir, ec)) createdNow.push_back(folder);
        if (ec) {
            for (auto it = createdNow.rbegin(); it != createdNow.rend(); ++it) fs::remove(dataHome / *it, ec);
            throw Error(MessageForFolder(folder), Detail("create", dir, ec));
        }
    }
    std::vector<std::string> created;
    for (const std::string& folder : ContextMenuFolders())
        if (Has(record.CreatedFolders, folder) || Has(createdNow, folder)) created.push_back(folder);
    record.CreatedFolders = created;
}

void WriteMenuFile(const fs::path& dataHome, const TMenuFile& file) {
    const fs::path target = dataHome / file.RelativePath;
    const char* message = file.IsCommand ? Tr(kMenuCommandMissing) : Tr(kMenuNotWritable);
    try {
        platform::WriteFileAtomic(target, file.Content);
    } catch (const Error& e) {
        throw Error(message, e.what() + std::string(" (") + e.Detail() + ")");
    }
    using P = fs::perms;
    const P mode = P::owner_read | P::owner_write | P::group_read | P::others_read |
                   (file.Executable ? P::owner_exec | P::group_exec | P::others_exec : P::none);
    std::error_code ec;
    fs::permissions(target, mode, fs::perm_options::replace, ec);
    if (ec) throw Error(message, Detail("chmod", target, ec));
}

// A Scripts entry left from an earlier registration would be a second entry:
// with the extension active, or under the name of another language.
void RemoveOtherScripts(const TMenuPlaces& places) {
    const std::string script = NautilusScriptPath();
    std::error_code ec;
    for (const std::string& path : NautilusScriptPaths())
        if (places.NautilusPython || path != script) fs::remove(places.DataHome / path, ec);
}

void Register(const TMenuPlaces& places, const fs::path& program) {
    const fs::path& dataHome = places.DataHome;
    if (!IsUtf8(program.string())) throw Error(Tr(kMenuNotWritable), "program path is not UTF-8: " + program.string());
    TMenuRecord record = Recorded(dataHome);

    std::optional<TThunarChange> thunar;
    if (places.Thunar) thunar = PrepareThunarAction(places, program);

    if (IsInstalledSystemWide(places)) {
        // The installation serves every file manager but Thunar; files of an
        // earlier registration would show a second entry beside its own.
        Unregister(places, false);
        if (thunar) {
            PrepareThunarFolder(places, *thunar, [](const std::string&) {});
            CommitThunarAction(*thunar);
        }
        return;
    }

    CreateMenuFolders(dataHome, record);
    if (thunar)
        PrepareThunarFolder(places, *thunar, [&](const std::string& item) {
            if (!Has(record.CreatedConfig, item)) record.CreatedConfig.push_back(item);
        });
    for (const TMenuFile& file : ContextMenuFiles(program, record, !places.NautilusPython)) WriteMenuFile(dataHome, file);
    RemoveOtherScripts(places);

    if (thunar) CommitThunarAction(*thunar);
    RefreshDesktopCaches(dataHome, places.Refresh);
}

// withThunar false: the Thunar action stays (registration beside a
// system-wide installation writes it again at once).
void Unregister(const TMenuPlaces& places, bool withThunar) {
    const fs::path& dataHome = places.DataHome;
    const TMenuRecord record = Recorded(dataHome);
    std::vector<std::string> ours;
    for (const TMenuFile& file : ContextMenuFiles({}, record, true)) ours.push_back(file.RelativePath);
    for (std::string& path : NautilusScriptPaths())
        if (!Has(ours, path)) ours.push_back(std::move(path));
    bool removedAny = false;
    for (const std::string& path : ours) {
        const fs::path target = dataHome / path;
        std::error_code ec;
        removedAny = fs::remove(target, ec) || removedAny;
        // A file where one of our folders belongs means there is nothing of ours to remove.
        if (ec && ec != std::errc::not_a_directory) throw Error(Tr(kMenuNotRemovable), Detail("remove", target, ec));
        // A write that failed half-way leaves its temporary file; it is ours too.
        fs::path temp = target;
        temp += ".new";
        fs::remove(temp, ec);
    }

    std::error_code ec;
    const fs::path uca = Resolved(places.ConfigHome / kThunarActionsPath);
    if (const std::optional<std::string> text = withThunar ? ReadOrFail(uca, Tr(kMenuNotRemovable)) : std::nullopt) {
        // A file that is not well-formed holds nothing we can tell as ours.
        if (const std::optional<std::string> without = WithoutThunarAction(*text)) {
            if (Has(record.CreatedConfig, kThunarActionsPath) && *without == ThunarSeed(places))
                fs::remove(uca, ec);
            else if (*without != *text)
                ReplaceFile(uca, *without, Tr(kMenuNotRemovable));
        }
    }
    if (withThunar && Has(record.CreatedConfig, "Thunar")) fs::remove(places.ConfigHome / "Thunar", ec); // only when empty

    const fs::path mimeapps = Resolved(places.ConfigHome / kMimeAppsPath);
    if (const std::optional<std::string> text =
            record.KeptDefaults.empty() ? std::nullopt : ReadOrFail(mimeapps, Tr(kMenuNotRemovable))) {
        const std::string without =
            WithoutDefaults(*text, record.KeptDefaults, Has(record.CreatedConfig, kDefaultsGroupMark));
        if (Has(record.CreatedConfig, kMimeAppsPath) && without.find_first_not_of(" \t\r\n") == std::string::npos)
            fs::remove(mimeapps, ec);
        else if (without != *text)
            ReplaceFile(mimeapps, without, Tr(kMenuNotRemovable));
    }

    // The folders go once the caches in them are rewritten without our entries.
    const auto removeFolders = [dataHome, folders = record.CreatedFolders] {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveCreatedFolder(dataHome, *it);
    };
    // Nothing of ours in the data folder: no cache to bring up to date.
    if (!removedAny) {
        removeFolders();
        return;
    }
    RefreshDesktopCaches(dataHome, places.Refresh, removeFolders);
}

} // namespace

fs::path DataHomeFolder() { return platform::XdgUserFolder("XDG_DATA_HOME", ".local/share"); }

bool NautilusPythonInstalled() {
    // Nautilus' extension folder is below its library folder; Debian's is multiarch.
    std::vector<fs::path> libs = {"/usr/lib", "/usr/lib64", "/usr/local/lib"};
    std::error_code ec;
    for (fs::directory_iterator it("/usr/lib", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find("-linux-") != std::string::npos) libs.push_back(it->path());
    for (const fs::path& lib : libs)
        for (const char* folder : {"nautilus/extensions-4", "nautilus/extensions-3.0"})
            if (fs::exists(lib / folder / "libnautilus-python.so", ec)) return true;
    return false;
}

TMenuPlaces MenuPlacesFromEnvironment() {
    TMenuPlaces places;
    places.DataHome = DataHomeFolder();
    places.ConfigHome = platform::XdgUserFolder("XDG_CONFIG_HOME", ".config");
    places.ConfigDirs = platform::XdgSystemFolders("XDG_CONFIG_DIRS", "/etc/xdg");
    places.DataDirs = platform::XdgSystemFolders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
    places.NautilusPython = NautilusPythonInstalled();
    if (const fs::path state = platform::XdgUserFolder("XDG_STATE_HOME", ".local/state"); !state.empty())
        places.ThunarOfferedMark = state / "Tolvane/photoMinify/9/ThunarAction";
    std::error_code ec;
    places.Thunar = !QStandardPaths::findExecutable(QStringLiteral("thunar")).isEmpty() ||
                    (!places.ConfigHome.empty() && fs::exists(places.ConfigHome / kThunarActionsPath, ec));
    return places;
}

bool IsInstalledSystemWide(const TMenuPlaces& places) {
    std::error_code ec;
    for (const fs::path& dir : places.DataDirs) {
        if (!places.DataHome.empty() && fs::equivalent(dir, places.DataHome, ec)) continue;
        if (fs::exists(dir / kApplicationEntryPath, ec)) return true;
    }
    return false;
}

bool IsContextMenuRegisteredIn(const TMenuPlaces& places) {
    if (places.DataHome.empty()) return false;
    std::error_code ec;
    const auto exists = [&](const std::string& path) { return fs::exists(places.DataHome / path, ec); };
    if (!IsInstalledSystemWide(places)) {
        for (const TMenuFile& file : ContextMenuFiles({}, TMenuRecord{}, !places.NautilusPython)) {
            if (file.IsCommand ? std::ranges::none_of(NautilusScriptPaths(), exists) : !exists(file.RelativePath))
                return false;
        }
    }
    if (!places.Thunar) return true;
    try {
        const std::optional<std::string> uca = platform::ReadWholeFile(places.ConfigHome / kThunarActionsPath);
        return uca && HasThunarAction(*uca);
    } catch (const Error&) {
        return false;
    }
}

void RegisterContextMenuIn(const TMenuPlaces& places, const fs::path& program, bool add) {
    if (add) {
        if (places.DataHome.empty() || places.ConfigHome.empty())
            throw Error(Tr(kMenuNotWritable), "no XDG_DATA_HOME, XDG_CONFIG_HOME or HOME");
        if (program.empty() || !program.is_absolute())
            throw Error(Tr(kMenuNotWritable), "program path unknown: " + program.string());
        Register(places, program);
    } else {
        if (!places.DataHome.empty()) Unregister(places, true);
        // Removed per user, the installation's entries still show.
        if (IsInstalledSystemWide(places)) throw Error(Tr(kMenuInstalledForAll));
    }
}

bool OfferThunarActionOnceIn(const TMenuPlaces& places, const fs::path& program) {
    std::error_code ec;
    if (!places.Thunar || places.ConfigHome.empty() || places.ThunarOfferedMark.empty() ||
        fs::exists(places.ThunarOfferedMark, ec) || !IsInstalledSystemWide(places) || !IsUtf8(program.string()))
        return false;
    const TThunarChange change = PrepareThunarAction(places, program);
    PrepareThunarFolder(places, change, [](const std::string&) {});
    CommitThunarAction(change);
    // The mark after the action: a start that fails in between tries again next time.
    fs::create_directories(places.ThunarOfferedMark.parent_path(), ec);
    try {
        platform::WriteFileAtomic(places.ThunarOfferedMark, "");
    } catch (const Error&) {
    }
    return change.After != change.Before;
}

} // namespace pm
