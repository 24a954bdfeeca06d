// Contents of the files behind the context-menu verb. Each file manager has
// its own format, but all of them parse key files with the Desktop Entry
// string escapes, so every value that carries the program path goes through
// KeyFileEscape last.
#include "windows/Resize.ContextMenu.h"

#include "app/Resize.AppIcon.h"

namespace pm {
namespace {

// Debian's names for the 15 ordinary image extensions (".jfif" has no glob of
// its own; the database recognises such files as image/jpeg by their content).
constexpr const char* kImageMimeTypes[] = {
    "image/jpeg", "image/png",  "image/tiff", "image/bmp",  "image/gif",
    "image/webp", "image/heif", "image/avif", "image/vnd.adobe.photoshop", "image/jxl",
};

constexpr const char* kRawMimeTypes[] = {
    "image/x-adobe-dng",  "image/x-canon-cr2",     "image/x-canon-cr3",   "image/x-canon-crw",
    "image/x-nikon-nef",  "image/x-nikon-nrw",     "image/x-sony-arw",    "image/x-sony-sr2",
    "image/x-sony-srf",   "image/x-fuji-raf",      "image/x-olympus-orf", "image/x-panasonic-rw2",
    "image/x-pentax-pef", "image/x-panasonic-rw",  "image/x-samsung-srw",
};

std::string ApplicationEntry(const std::string& exe, const std::vector<std::string>& createdFolders) {
    std::string t = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Version=1.4\n"
                    "Name=photoMinify\n";
    t += "Icon=" + std::string(kIconName) + "\n";
    t += "Exec=" + KeyFileEscape(exe + " %F") + "\n";
    // The launcher then hands an activation token to the start, which a second
    // start passes on so that the running window may come to the front.
    t += "Terminal=false\n"
         "StartupNotify=true\n"
         "Categories=Graphics;Photography;\n"
         "MimeType=";
    for (const char* type : kImageMimeTypes) t.append(type).push_back(';');
    for (const char* type : kRawMimeTypes) t.append(type).push_back(';');
    t += "\nActions=copy;\n";
    if (!createdFolders.empty()) {
        t += kCreatedFoldersKey;
        t += '=';
        for (const std::string& folder : createdFolders) t.append(folder).push_back(';');
        t += '\n';
    }
    // %f: a launcher starts the program once per selected file, as the
    // single-instance hand-off expects.
    t += "\n[Desktop Action copy]\n"
         "Name=";
    t += kVerbName;
    t += "\nIcon=" + std::string(kIconName);
    t += "\nExec=" + KeyFileEscape(exe + " --copy %f") + "\n";
    return t;
}

// Debian 12's database has no type for Samsung's RAW files, so without this
// package no file manager would offer the verb for them.
std::string MimePackage() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"image/x-samsung-srw\">\n"
           "    <comment>Samsung SRW raw image</comment>\n"
           "    <sub-class-of type=\"image/x-dcraw\"/>\n"
           "    <generic-icon name=\"image-x-generic\"/>\n"
           "    <glob pattern=\"*.srw\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// Dolphin offers service menus only when the file is executable; TopLevel puts
// the verb into the menu itself instead of the "Actions" submenu.
std::string DolphinMenu(const std::string& exe) {
    std::string t = "[Desktop Entry]\n"
                    "Type=Service\n"
                    "MimeType=image/*;\n"
                    "Actions=copy;\n"
                    "X-KDE-Priority=TopLevel\n"
                    "\n[Desktop Action copy]\n"
                    "Name=";
    t += kVerbName;
    t += "\nIcon=" + std::string(kIconName);
    t += "\nExec=" + KeyFileEscape(exe + " --copy %f") + "\n";
    return t;
}

// Nemo substitutes %F as text and parses the result with GLib's shell rules;
// Quote=double wraps each path in double quotes (Nemo escapes the quotes
// inside), so blanks survive. All selected files arrive in one start, which
// the program's command line takes just as well as one start per file.
std::string NemoAction(const std::filesystem::path& program) {
    std::string t = "[Nemo Action]\n"
                    "Name=";
    t += kVerbName;
    // Nemo takes the menu icon from Icon-Name, not from Icon.
    t += "\nIcon-Name=" + std::string(kIconName);
    t += "\nExec=" + KeyFileEscape(ShellQuote(program.string()) + " --copy %F") + "\n";
    t += "Selection=notnone\n"
         "Mimetypes=image/*;\n"
         "Quote=double\n";
    return t;
}

// GNOME Files passes the selected files as arguments, relative to the folder
// it runs the script in (absolute when they live elsewhere). "$@" keeps every
// name intact, blanks, quotes and newlines included; the list in
// NAUTILUS_SCRIPT_SELECTED_FILE_PATHS is newline-separated and would not.
std::string NautilusScript(const std::filesystem::path& program) {
    std::string t = "#!/bin/sh\n"
                    "# Starts photoMinify once per selected file with its absolute path.\n"
                    "program=";
    t += ShellQuote(program.string());
    t += "\n"
         "for file in \"$@\"; do\n"
         "  case $file in\n"
         "    /*) ;;\n"
         "    *) file=\"$PWD/$file\" ;;\n"
         "  esac\n"
         "  \"$program\" --copy \"$file\" &\n"
         "done\n";
    return t;
}

} // namespace

const std::vector<std::string>& ContextMenuFolders() {
    static const std::vector<std::string> folders = {
        "applications", "mime", "mime/packages", "kio", "kio/servicemenus",
        "nemo", "nemo/actions", "nautilus", "nautilus/scripts",
        "icons", "icons/hicolor", "icons/hicolor/scalable", "icons/hicolor/scalable/apps",
    };
    return folders;
}

std::string DesktopExecArgument(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string KeyFileEscape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::vector<TMenuFile> ContextMenuFiles(const std::filesystem::path& program,
                                        const std::vector<std::string>& createdFolders) {
    const std::string exe = DesktopExecArgument(program.string());
    return {
        {kApplicationEntryPath, ApplicationEntry(exe, createdFolders), false, false},
        {kMimePackagePath, MimePackage(), false, false},
        {kDolphinMenuPath, DolphinMenu(exe), true, false},
        {kNemoActionPath, NemoAction(program), false, false},
        {kNautilusScriptPath, NautilusScript(program), true, true},
        {kIconPath, ApplicationIconSvg(), false, false},
    };
}

} // namespace pm
