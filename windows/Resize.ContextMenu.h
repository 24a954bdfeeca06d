#pragma once
// The context-menu verb on Linux: per-user files below the XDG data folder that
// the desktop and the common file managers read. The texts and the file work
// take the data folder and the program path as arguments, so tests can point
// them at a temporary folder; only the cache refresh runs external commands.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pm {

inline constexpr char kVerbName[] = "Mit photoMinify verkleinern und kopieren";

inline constexpr char kMenuNotWritable[] = "Kontextmenü nicht beschreibbar.";
inline constexpr char kMenuCommandMissing[] = "Explorer-Befehl fehlt.";
inline constexpr char kMenuNotRemovable[] = "Kontextmenü nicht entfernbar.";

// Paths below the data folder.
inline constexpr char kApplicationEntryPath[] = "applications/Tolvane.PhotoMinify9.desktop";
inline constexpr char kMimePackagePath[] = "mime/packages/Tolvane.PhotoMinify9.xml";
inline constexpr char kDolphinMenuPath[] = "kio/servicemenus/Tolvane.PhotoMinify9.desktop";
inline constexpr char kNemoActionPath[] = "nemo/actions/Tolvane.PhotoMinify9.nemo_action";
inline constexpr char kNautilusScriptPath[] = "nautilus/scripts/Mit photoMinify verkleinern und kopieren";
// The icon the entries name; hicolor is the theme every icon lookup falls back to.
inline constexpr char kIconPath[] = "icons/hicolor/scalable/apps/Tolvane.PhotoMinify9.svg";

// Key of the application entry that remembers which folders registration
// created, so that removal can take them away again and no others.
inline constexpr char kCreatedFoldersKey[] = "X-Tolvane-CreatedFolders";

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
std::vector<TMenuFile> ContextMenuFiles(const std::filesystem::path& program,
                                        const std::vector<std::string>& createdFolders);

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; empty when neither.
std::filesystem::path DataHomeFolder();

bool IsContextMenuRegisteredIn(const std::filesystem::path& dataHome);

// Writes (add) or removes the files below dataHome and refreshes the caches.
// Throws pm::Error with kMenuNotWritable, kMenuCommandMissing or kMenuNotRemovable.
void RegisterContextMenuIn(const std::filesystem::path& dataHome, const std::filesystem::path& program, bool add);

// Runs update-mime-database and update-desktop-database on the folders below
// dataHome, and gtk-update-icon-cache on an icon cache already there, where
// the commands exist. Their outcome is not reported: a stale cache only delays
// the menu entry until the next login.
void RefreshDesktopCaches(const std::filesystem::path& dataHome);

} // namespace pm
