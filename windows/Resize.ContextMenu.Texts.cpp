// Contents of the files behind the context-menu verb. Each file manager has
// its own format; the key-file ones parse the Desktop Entry string escapes, so
// every value there that carries the program path goes through KeyFileEscape
// last, and Thunar's XML file goes through MarkupEscape.
#include "windows/Resize.ContextMenu.h"

#include "gui/Resize.AppIcon.h"
#include "options/Resize.Folders.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

// The extension lives in a static library's resource: referenced here so that
// the linker keeps it (see Resize.AppIcon.cpp).
static void LinkFileManagerResource() { Q_INIT_RESOURCE(filemanagers); }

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

// The visible texts of the entries, written in English (the key without a
// locale) and German ("[de]"): the file managers and launchers pick the
// session's language when they read the file, so one file serves both.
constexpr char kLocalizedTexts[] = "GenericName=Photo Resizer\n"
                                   "GenericName[de]=Fotoverkleinerer\n"
                                   "Comment=Make reduced copies of photos for chats, mail and uploads\n"
                                   "Comment[de]=Verkleinerte Kopien von Fotos für Chat, Mail und Upload\n"
                                   "Keywords=photo;picture;image;resize;reduce;shrink;compress;JPEG;\n"
                                   "Keywords[de]=Foto;Bild;verkleinern;skalieren;komprimieren;JPEG;\n";

// "Name=" and "Name[de]=" of a file manager's verb, each line ended.
std::string VerbNames() {
    return std::string("Name=") + kVerbNameEnglish + "\nName[de]=" + kVerbName + "\n";
}

void AppendList(std::string& t, const char* key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    t += key;
    t += '=';
    for (const std::string& item : items) t.append(KeyFileEscape(item)).push_back(';');
    t += '\n';
}

// TryExec keeps an entry whose program has gone out of menus and launchers,
// and out of the GNOME Files extension, which finds the program through it.
std::string TryExec(const std::filesystem::path& program) {
    return "TryExec=" + KeyFileEscape(program.string()) + "\n";
}

// No desktop action: a launcher starts one without files, and "--copy" alone
// has nothing to copy. The file managers' entries below carry the verb. No
// MimeType= (see kMenuTypesKey): "Open With" lists photoMinify among the
// other applications only.
std::string ApplicationEntry(const std::filesystem::path& program, const TMenuRecord& record) {
    std::string t = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Version=1.4\n"
                    "Name=photoMinify\n";
    t += kLocalizedTexts;
    t += "Icon=" + std::string(kIconName) + "\n";
    t += TryExec(program);
    t += "Exec=" + KeyFileEscape(DesktopExecArgument(program.string()) + " %F") + "\n";
    // The launcher then hands an activation token to the start, which a second
    // start passes on so that the running window may come to the front. A
    // second start hands its files to the one window, so docks offer no "New
    // Window": SingleMainWindow of the entries' version 1.5 says so, but
    // Debian 12's desktop-file-validate refuses that version and key, and
    // GNOME Shell reads its older form too. The program sends notifications,
    // which GNOME lists it for.
    t += "Terminal=false\n"
         "StartupNotify=true\n"
         "X-GNOME-SingleWindow=true\n"
         "X-GNOME-UsesNotifications=true\n"
         "Categories=Graphics;Photography;\n";
    t += kMenuTypesKey;
    t += '=';
    for (const std::string& type : MenuMimeTypes()) t.append(type).push_back(';');
    t += '\n';
    AppendList(t, kCreatedFoldersKey, record.CreatedFolders);
    AppendList(t, kCreatedConfigKey, record.CreatedConfig);
    std::vector<std::string> kept;
    for (const auto& [type, id] : record.KeptDefaults) kept.push_back(type + "=" + id);
    AppendList(t, kKeptDefaultsKey, kept);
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
// the verb into the menu itself instead of the "Actions" submenu. %F: one
// start with every selected file (%f would start once per file).
std::string DolphinMenu(const std::filesystem::path& program) {
    std::string t = "[Desktop Entry]\n"
                    "Type=Service\n"
                    "MimeType=image/*;\n"
                    "Actions=copy;\n"
                    "X-KDE-Priority=TopLevel\n";
    t += TryExec(program);
    t += "\n[Desktop Action copy]\n";
    t += VerbNames();
    t += "Icon=" + std::string(kIconName);
    t += "\nExec=" + KeyFileEscape(DesktopExecArgument(program.string()) + " --copy %F") + "\n";
    return t;
}

// Nemo substitutes %F as text and parses the result with GLib's shell rules;
// Quote=double wraps each path in double quotes (Nemo escapes the quotes
// inside), so blanks survive. All selected files arrive in one start, which
// the program's command line takes just as well as one start per file.
std::string NemoAction(const std::filesystem::path& program) {
    std::string t = "[Nemo Action]\n";
    t += VerbNames();
    // Nemo takes the menu icon from Icon-Name, not from Icon.
    t += "Icon-Name=" + std::string(kIconName);
    t += "\nExec=" + KeyFileEscape(ShellQuote(program.string()) + " --copy %F") + "\n";
    t += "Selection=notnone\n"
         "Mimetypes=image/*;\n"
         "Quote=double\n";
    // Nemo hides an action whose program is missing; a list value, so ';' is escaped.
    std::string dependency = KeyFileEscape(program.string());
    for (size_t pos = 0; (pos = dependency.find(';', pos)) != std::string::npos; pos += 2) dependency.insert(pos, "\\");
    t += "Dependencies=" + dependency + ";\n";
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

// The program for a command that a POSIX shell or GLib's shell parser splits
// after the file manager has replaced its %-codes: "%%" gives back a '%'.
std::string CommandProgram(const std::filesystem::path& program) {
    std::string doubled;
    for (const char c : program.string()) {
        if (c == '%') doubled.push_back('%');
        doubled.push_back(c);
    }
    return ShellQuote(doubled);
}

// Caja (caja-actions) and PCManFM-Qt replace %F with every selected path, each
// quoted by g_shell_quote, and split the line with g_shell_parse_argv: one
// start with all files.
std::string FileManagerAction(const std::filesystem::path& program) {
    std::string t = "[Desktop Entry]\n"
                    "Type=Action\n";
    t += VerbNames();
    t += "Icon=" + std::string(kIconName) + "\n";
    // A condition of the action and of its profile: readers differ in which they check.
    t += TryExec(program);
    t += "Profiles=copy;\n"
         "\n[X-Action-Profile copy]\n"
         "MimeTypes=";
    for (const std::string& type : MenuMimeTypes()) t.append(type).push_back(';');
    t += "\nSelectionCount=>0\n";
    t += TryExec(program);
    t += "Exec=" + KeyFileEscape(CommandProgram(program) + " --copy %F") + "\n";
    return t;
}

// The extension takes the program from the application entry at run time, so
// the file is the same for every installation.
std::string NautilusExtension() {
    static const bool linked = (LinkFileManagerResource(), true);
    (void)linked;
    QFile file(QStringLiteral(":/filemanagers/tolvane_photominify9.py"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// As g_markup_escape_text, which Thunar writes its file with: the same action
// then reads back as the same text after Thunar has saved the file.
std::string MarkupEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&#39;"; break;
        case '"': out += "&quot;"; break;
        default:
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "&#x%x;", static_cast<unsigned char>(c));
                out += buffer;
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

} // namespace

const std::vector<std::string>& MenuMimeTypes() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> all(std::begin(kImageMimeTypes), std::end(kImageMimeTypes));
        all.insert(all.end(), std::begin(kRawMimeTypes), std::end(kRawMimeTypes));
        return all;
    }();
    return types;
}

// Thunar runs the command with /bin/sh -c after replacing %F with every
// selected path, each quoted by g_shell_quote. Its patterns are compared with
// the case they are written in, so each extension comes in both cases; the
// image type leaves out other files of the same name.
std::string ThunarAction(const std::filesystem::path& program) {
    std::string patterns;
    const std::string_view all(kSupportedExtensions);
    for (size_t pos = 1; pos < all.size();) {
        const size_t end = all.find(';', pos);
        const std::string pattern(all.substr(pos, end - pos));
        std::string upper = pattern;
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (!patterns.empty()) patterns += ';';
        patterns += pattern + ";" + upper;
        pos = end + 1;
    }
    std::string t = "<action>\n";
    t += "\t<icon>" + MarkupEscape(kIconName) + "</icon>\n";
    // Thunar shows the name whose xml:lang matches the session best, the one
    // without as the fallback. Where it saves the file itself it may keep
    // only the name it showed; the next registration writes both again.
    t += "\t<name>" + MarkupEscape(kVerbNameEnglish) + "</name>\n";
    t += "\t<name xml:lang=\"de\">" + MarkupEscape(kVerbName) + "</name>\n";
    t += "\t<submenu></submenu>\n";
    t += "\t<unique-id>" + MarkupEscape(kThunarActionId) + "</unique-id>\n";
    t += "\t<command>" + MarkupEscape(CommandProgram(program) + " --copy %F") + "</command>\n";
    t += "\t<description></description>\n";
    t += "\t<range></range>\n";
    t += "\t<patterns>" + MarkupEscape(patterns) + "</patterns>\n";
    // The program completes the startup notification (or uses the activation token).
    t += "\t<startup-notify/>\n";
    t += "\t<image-files/>\n";
    t += "</action>\n";
    return t;
}

const std::vector<std::string>& ContextMenuFolders() {
    static const std::vector<std::string> folders = {
        "applications", "mime", "mime/packages", "kio", "kio/servicemenus",
        "nemo", "nemo/actions", "nautilus", "nautilus/scripts",
        "nautilus-python", "nautilus-python/extensions", "file-manager", "file-manager/actions",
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

std::string NautilusScriptPath() { return std::string(kNautilusScriptsFolder) + Tr(kVerbName); }

std::vector<std::string> NautilusScriptPaths() {
    std::vector<std::string> paths;
    for (const char* name : {kVerbName, static_cast<const char*>(kVerbNameEnglish), Tr(kVerbName)}) {
        std::string path = std::string(kNautilusScriptsFolder) + name;
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<TMenuFile> ContextMenuFiles(const std::filesystem::path& program, const TMenuRecord& record,
                                        bool withNautilusScript) {
    std::vector<TMenuFile> files = {
        {kApplicationEntryPath, ApplicationEntry(program, record), false, false},
        {kMimePackagePath, MimePackage(), false, false},
        {kDolphinMenuPath, DolphinMenu(program), true, false},
        {kNemoActionPath, NemoAction(program), false, false},
        {kFileManagerActionPath, FileManagerAction(program), false, false},
        {kNautilusExtensionPath, NautilusExtension(), false, false},
    };
    if (withNautilusScript) files.push_back({NautilusScriptPath(), NautilusScript(program), true, true});
    files.push_back({kIconPath, ApplicationIconSvg(), false, false});
    return files;
}

std::vector<TMenuFile> ContextMenuFiles(const std::filesystem::path& program,
                                        const std::vector<std::string>& createdFolders) {
    return ContextMenuFiles(program, TMenuRecord{createdFolders, {}, {}}, true);
}

std::vector<TMenuFile> SystemWideMenuFiles(const std::filesystem::path& program) {
    return {
        {kFileManagerActionPath, FileManagerAction(program), false, false},
        {kNautilusExtensionPath, NautilusExtension(), false, false},
    };
}

} // namespace pm
