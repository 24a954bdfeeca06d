#pragma once
// Where the program keeps its per-user data, which files it accepts as images,
// and how a byte count is shown to the user.
#include "base/Translate.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pm {

// The 30 accepted extensions as one text; each entry is enclosed by ";*" and
// ";" so that a search for ";*" + extension + ";" cannot match part of one.
// The first 15 are ordinary image formats, the last 15 camera RAW formats.
inline constexpr char kSupportedExtensions[] =
    ";*.jpg;*.jpeg;*.jpe;*.jfif;*.png;*.tif;*.tiff;*.bmp;*.gif;*.webp;*.heic;*.heif;*.avif;*.psd;*.jxl;"
    "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.sr2;*.srf;*.raf;*.orf;*.rw2;*.pef;*.srw;*.raw;";

// The 15 camera RAW patterns alone (open dialog's second filter, context-menu registration).
inline constexpr char kRawExtensions[] =
    "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.sr2;*.srf;*.raf;*.orf;*.rw2;*.pef;*.srw;*.raw";

// The labels of the open dialog's filters, for the catalogue; the dialog
// translates them where it splits the filter text.
inline constexpr const char* kOpenDialogLabels[] = {TrNoop("Bilder und RAW-Dateien"), TrNoop("Kamera-RAW")};

// Filter text of the open dialog: "label|patterns|label|patterns".
inline constexpr char kOpenDialogFilter[] =
    "Bilder und RAW-Dateien|"
    "*.jpg;*.jpeg;*.jpe;*.jfif;*.png;*.tif;*.tiff;*.bmp;*.gif;*.webp;*.heic;*.heif;*.avif;*.psd;*.jxl;"
    "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.sr2;*.srf;*.raf;*.orf;*.rw2;*.pef;*.srw;*.raw"
    "|Kamera-RAW|"
    "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.sr2;*.srf;*.raf;*.orf;*.rw2;*.pef;*.srw;*.raw";

// Per-user folder of the settings file. Not created here.
// Throws pm::Error("Der lokale Anwendungsordner ist nicht verfügbar.") when the
// environment names no base folder.
std::filesystem::path AppDataFolder();

// Folder that holds the temporary batch folders. Not created here; fails like AppDataFolder.
std::filesystem::path CacheFolder();

// AppDataFolder joined with "photoMinify.ini".
std::filesystem::path SettingsFileName();

// True when the extension of the last path component (UTF-8) is one of kSupportedExtensions,
// compared without regard to ASCII case.
bool IsSupportedImage(const std::string& nameOrPath);

// The supported images inside a folder, sub-folders included (symbolic links
// to folders are not followed, unreadable sub-folders are skipped), chosen by
// name only and sorted component by component, so "a/b.jpg" comes before
// "a-b.jpg" and every folder's images stay together. The one rule for every
// front end that takes folders. Sets error when the folder itself cannot be
// walked; the images found until then are returned.
std::vector<std::filesystem::path> ImagesInFolder(const std::filesystem::path& folder, std::error_code& error);

// Byte count as " KB" (below 1 MiB, "0.#") or " MB" ("0.##") text, no thousands separator.
// The one-argument form uses the process-wide decimal separator.
std::string SizeText(int64_t bytes);
std::string SizeText(int64_t bytes, char separator);

// Process-wide decimal separator of SizeText. Until set, it is
// DecimalSeparatorFromEnvironment(), evaluated once.
void SetDecimalSeparator(char separator);
char DecimalSeparator();

// ',' or '.' from the language of LC_ALL, else LC_NUMERIC, else LANG (first non-empty one);
// works without generated locales. C, POSIX, English and unset give '.'.
char DecimalSeparatorFromEnvironment();

} // namespace pm
