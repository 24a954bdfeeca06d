#pragma once
// The clipboard payloads Linux programs exchange for files and pictures, as
// plain byte conversions without any clipboard access.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pm::clipboard {

inline constexpr const char* kUriList = "text/uri-list";
// GNOME Files, Nemo and Thunar paste files only from this one.
inline constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";
// "0" tells Dolphin the files were copied, not cut.
inline constexpr const char* kKdeCutSelection = "application/x-kde-cutselection";
inline constexpr const char* kPng = "image/png";
inline constexpr const char* kJpeg = "image/jpeg";
inline constexpr const char* kBmp = "image/bmp";

inline constexpr int64_t kMaxPngRead = int64_t(512) << 20;
// A single copy goes on as a picture only below this size and up to this many pixels.
inline constexpr int64_t kPictureFileLimit = int64_t(64) << 20;
inline constexpr int64_t kMaxPicturePixels = 20'000'000;

// file:// URL of an absolute path. Every byte outside the unreserved set and
// "/" is percent-encoded, so names that are not UTF-8 survive and commas and
// quotes never reach a consumer that splits or quotes on them.
QByteArray FileUrl(const std::filesystem::path& path);

// One URL per line, each ended by CR LF.
QByteArray UriListText(const std::vector<std::filesystem::path>& files);
// "copy", then one URL per line; no line feed after the last one (the file
// managers take an empty line for a broken entry).
QByteArray GnomeCopiedFilesText(const std::vector<std::filesystem::path>& files);
// The paths, one per line.
QString PlainPathsText(const std::vector<std::filesystem::path>& files);

// The local paths of a text/uri-list (comments and other schemes skipped).
std::vector<std::filesystem::path> FilesFromUriList(const QByteArray& text);
// The local paths of an x-special/gnome-copied-files text ("copy" or "cut" first).
std::vector<std::filesystem::path> FilesFromGnomeCopiedFiles(const QByteArray& text);

// The picture on an opaque white ground (transparent parts become white).
QImage OnWhite(const QImage& image);
// A 24-bit BMP file (40-byte info header) of the picture drawn on white;
// empty for a null picture.
QByteArray Bmp24(const QImage& image);

} // namespace pm::clipboard
