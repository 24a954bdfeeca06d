#pragma once
// The context-menu verb on Linux: per-user files below the XDG data and config
// folders that the desktop and the common file managers read. The texts and
// the file work take their folders and the program path as arguments, so tests
// can point them at temporary folders; only the cache refresh and the query of
// the default applications run external commands.
#include "base/Translate.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pm {

inline constexpr const char* kVerbName = TrNoop("Mit photoMinify verkleinern und kopieren");
// The verb in English, for the entries' untranslated keys, which must not
// depend on the language the program runs in.
inline constexpr char kVerbNameEnglish[] = "Reduce and copy with photoMinify";

inline constexpr const char* kMenuNotWritable = TrNoop("Kontextmenü nicht beschreibbar.");
inline constexpr const char* kMenuCommandMissing = TrNoop("Dateimanager-Befehl fehlt.");
inline constexpr const char* kMenuNotRemovable = TrNoop("Kontextmenü nicht entfernbar.");
inline constexpr const char* kMenuInstalledForAll =
    TrNoop("Der Eintrag ist für alle Benutzer installiert und nur mit dem Paket entfernbar.");

// Paths below the data folder.
inline constexpr char kApplicationEntryPath[] = "applications/Tolvane.PhotoMinify9.desktop";
inline constexpr char kMimePackagePath[] = "mime/packages/Tolvane.PhotoMinify9.xml";
inline constexpr char kDolphinMenuPath[] = "kio/servicemenus/Tolvane.PhotoMinify9.desktop";
inline constexpr char kNemoActionPath[] = "nemo/actions/Tolvane.PhotoMinify9.nemo_action";
// GNOME Files shows a script's file name as its menu text and has no
// translations for it, so the Scripts entry is named in the program's language
// when it is written: the folder followed by Tr(kVerbName).
inline constexpr char kNautilusScriptsFolder[] = "nautilus/scripts/";
std::string NautilusScriptPath();
// Every name the Scripts entry may have been written under, whatever the
// language then (German, English, and the current translation): removal and
// the check of the registration look for each.
std::vector<std::string> NautilusScriptPaths();
// nautilus-python imports an extension by its file name, so the name must be
// a Python module name: no dots.
inline constexpr char kNautilusExtensionPath[] = "nautilus-python/extensions/tolvane_photominify9.py";
// Caja (with caja-actions) and PCManFM-Qt read this actions format.
inline constexpr char kFileManagerActionPath[] = "file-manager/actions/Tolvane.PhotoMinify9.desktop";
// The icon the entries name; hicolor is the theme every icon lookup falls back to.
inline constexpr char kIconPath[] = "icons/hicolor/scalable/apps/Tolvane.PhotoMinify9.svg";

// Paths below the config folder. Thunar keeps every custom action of the user
// in one file; mimeapps.list holds the user's default applications.
inline constexpr char kThunarActionsPath[] = "Thunar/uca.xml";
inline constexpr char kMimeAppsPath[] = "mimeapps.list";
// The unique-id of the Thunar action: how registration finds its own action
// among the user's.
inline constexpr char kThunarActionId[] = "Tolvane.PhotoMinify9";
// The desktop id of the application entry.
inline constexpr char kApplicationId[] = "Tolvane.PhotoMinify9.desktop";

// Keys of the application entry that remember what registration created or
// added outside its own files, so that removal takes away exactly that: the
// folders below the data folder; the folders, files and the
// "[Default Applications]" group (kDefaultsGroupMark) below the config folder;
// and the default applications that registrations of 9.0 wrote into
// mimeapps.list (none are written any more).
inline constexpr char kCreatedFoldersKey[] = "X-Tolvane-CreatedFolders";
inline constexpr char kCreatedConfigKey[] = "X-Tolvane-CreatedConfig";
inline constexpr char kKeptDefaultsKey[] = "X-Tolvane-KeptDefaults";
inline constexpr char kDefaultsGroupMark[] = "mimeapps.list[Default Applications]";

struct TMenuRecord {
    std::vector<std::string> CreatedFolders; // below the data folder, in ContextMenuFolders() order
    std::vector<std::string> CreatedConfig;  // below the config folder, and kDefaultsGroupMark
    std::vector<std::pair<std::string, std::string>> KeptDefaults; // MIME type, desktop id
};

// The picture types of the file managers' entries, in the application entry
// under this key rather than MimeType=: a type there would make photoMinify a
// candidate default application, and the first one wins where the user has
// chosen none. The GNOME Files extension reads them from here.
inline constexpr char kMenuTypesKey[] = "X-Tolvane-MimeTypes";

// Where registration works, and what it finds there.
enum class TCacheRefresh { crWait, crInBackground };

struct TMenuPlaces {
    std::filesystem::path DataHome;   // $XDG_DATA_HOME
    std::filesystem::path ConfigHome; // $XDG_CONFIG_HOME
    // $XDG_CONFIG_DIRS and $XDG_DATA_DIRS: the system-wide uca.xml that Thunar
    // reads while the user has none, and the dirs the default query sees.
    std::vector<std::filesystem::path> ConfigDirs;
    std::vector<std::filesystem::path> DataDirs;
    // GNOME Files loads Python extensions: the Scripts entry would be a second one.
    bool NautilusPython = false;
    // Thunar is installed or the user has its actions file. Without Thunar a
    // new uca.xml would later hide the system-wide actions it ships.
    bool Thunar = false;
    // Marks that the start-up has offered the Thunar action of a system-wide
    // installation once ($XDG_STATE_HOME/Tolvane/photoMinify/9/...).
    std::filesystem::path ThunarOfferedMark;
    // The window's thread must not wait for the cache commands; a command
    // line without a window waits, so the caches are current when it exits.
    TCacheRefresh Refresh = TCacheRefresh::crWait;
};

// The places of the current user from the environment; empty paths when
// neither the XDG variable nor HOME is set.
TMenuPlaces MenuPlacesFromEnvironment();

// True when nautilus-python is installed for Nautilus 43 or later.
bool NautilusPythonInstalled();

// The folders the files live in, parents first.
const std::vector<std::string>& ContextMenuFolders();

struct TMenuFile {
    std::string RelativePath; // below the data folder
    std::string Content;
    bool Executable = false;
    bool IsCommand = false;   // the script that runs the program; fails with kMenuCommandMissing
};

// One argument for the Exec key of a desktop entry: double-quoted with '"', '`',
// '$' and '\' escaped and '%' doubled (before KeyFileEscape is applied to the line).
std::string DesktopExecArgument(std::string_view argument);

// Escapes a string value of a desktop or key file: backslash, newline, tab and
// carriage return become "\\", "\n", "\t", "\r".
std::string KeyFileEscape(std::string_view value);

// Single-quotes text for a POSIX shell (and GLib's command-line parser).
std::string ShellQuote(std::string_view text);

// Every file registration writes, in writing order: the application entry
// first, since it is what IsContextMenuRegistered looks at. createdFolders go
// into the entry (kCreatedFoldersKey), in ContextMenuFolders() order.
// The record goes into the entry. The Scripts entry of GNOME Files is left out
// when withNautilusScript is false (the extension is active).
std::vector<TMenuFile> ContextMenuFiles(const std::filesystem::path& program, const TMenuRecord& record,
                                        bool withNautilusScript);
std::vector<TMenuFile> ContextMenuFiles(const std::filesystem::path& program,
                                        const std::vector<std::string>& createdFolders);

// The forms a system-wide installation puts below share/ (paths relative to
// it), for the installed program: the actions file of Caja and PCManFM-Qt and
// the GNOME Files extension. Thunar has no system-wide place for one action.
std::vector<TMenuFile> SystemWideMenuFiles(const std::filesystem::path& program);

// The MIME types of the entries: the 10 image types, then the 15 RAW types.
const std::vector<std::string>& MenuMimeTypes();

// The Thunar action, one <action> element as Thunar itself writes it.
std::string ThunarAction(const std::filesystem::path& program);

// The text of uca.xml with the action added, or replaced in place when one
// with kThunarActionId differs; the text itself when it already holds this
// action. Nothing else of the text changes. Empty text: a new file. nullopt
// when the text is not a well-formed actions file.
std::optional<std::string> WithThunarAction(std::string_view file, std::string_view action);
// The text with every action of kThunarActionId removed, each with the line
// break after it; nullopt when the text is not a well-formed actions file.
std::optional<std::string> WithoutThunarAction(std::string_view file);
bool HasThunarAction(std::string_view file);
// The start of an actions file that holds no action.
std::string EmptyThunarActions();

// mimeapps.list without those lines that still say exactly what kept says (a
// default the user changed since stays), and without an emptied group header
// when removeEmptyGroup.
std::string WithoutDefaults(std::string_view mimeapps, const std::vector<std::pair<std::string, std::string>>& kept,
                            bool removeEmptyGroup);

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; empty when neither.
std::filesystem::path DataHomeFolder();

// True when an installation has put the entries below one of the data dirs
// (not the data folder itself) for every user: its application entry is there.
bool IsInstalledSystemWide(const TMenuPlaces& places);

// True when every entry of the set is in place: the files ContextMenuFiles
// writes for these places, or a system-wide installation, and the Thunar action.
bool IsContextMenuRegisteredIn(const TMenuPlaces& places);

// Writes (add) or removes every entry and refreshes the caches. Beside a
// system-wide installation, adding writes only the Thunar action (which has
// no system-wide place) and takes away per-user files of an earlier
// registration, which would show a second entry; removing takes away the
// per-user part and then fails with kMenuInstalledForAll.
// Throws pm::Error with kMenuNotWritable, kMenuCommandMissing, kMenuNotRemovable
// or kMenuInstalledForAll.
void RegisterContextMenuIn(const TMenuPlaces& places, const std::filesystem::path& program, bool add);

// The start-up's part for Thunar: beside a system-wide installation, where
// Thunar is installed, the first start writes the Thunar action into the
// user's uca.xml and sets the mark; later starts do nothing, so an action the
// user removed stays removed. Nothing else is written. Returns whether it wrote.
bool OfferThunarActionOnceIn(const TMenuPlaces& places, const std::filesystem::path& program);

// IsInstalledSystemWide and OfferThunarActionOnceIn for the current user and the running program.
bool IsContextMenuInstalledSystemWide();
void OfferThunarActionOnce();

// Runs update-mime-database and update-desktop-database on the folders below
// dataHome, and gtk-update-icon-cache on an icon cache already there, where
// the commands exist. Their outcome is not reported: a stale cache only delays
// the menu entry until the next login. afterwards runs once they have ended:
// crWait waits for them (up to 30 s each) and runs it before returning;
// crInBackground returns at once and runs it later on this thread, from its
// event loop, when the last one has ended.
void RefreshDesktopCaches(const std::filesystem::path& dataHome, TCacheRefresh refresh,
                          const std::function<void()>& afterwards = {});

} // namespace pm
