#pragma once
// The clipboard payloads Linux programs exchange for files and pictures, as
// plain byte conversions without any clipboard access.
#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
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
inline constexpr const char* kHtml = "text/html";

inline constexpr int64_t kMaxPngRead = int64_t(512) << 20;
// The first copy goes on as a picture only below this size.
inline constexpr int64_t kPictureFileLimit = int64_t(64) << 20;
// Copies go into the HTML form only up to this many and this many bytes in
// all. Web forms and chats take about ten pictures at a time, and the form
// is a third larger than the copies (base64); 32 MB keep it under 45 MB,
// which browsers paste without a pause. Mail programs refuse larger
// messages anyway. Beyond that the file list serves alone.
inline constexpr size_t kMaxInlineCopies = 10;
inline constexpr int64_t kMaxInlineBytes = int64_t(32) << 20;

// The forms of a list of copies that are made from their bytes: the first
// copy's own bytes (image/jpeg for a JPEG copy, image/png for a PNG copy),
// so that a program that only takes pictures gets it unchanged; and an HTML
// fragment with every copy inline as a data URL, which browsers and mail
// programs insert as exact copies. No form converts a picture: a receiver
// never gets more than the copies' bytes (the HTML's base64 text turns back
// into them). The files are read each time a form is asked for, so nothing
// is held in memory while nobody pastes. Data() may run on any thread.
class TCopyForms {
public:
    // Decides the types from the names and sizes of the files.
    explicit TCopyForms(std::vector<std::filesystem::path> files);
    const QStringList& Types() const { return types_; }
    // Empty for another type or when a file can no longer be read whole.
    QByteArray Data(const QString& type) const;

private:
    std::vector<std::filesystem::path> files_;
    QStringList types_;
};

// Clipboard content of copies: the file forms set with setData, and the
// forms of TCopyForms, which are made when a reader asks for them.
//
// Where the toolkit serves the clipboard (X11, toolkitServes) it asks on the
// user-interface thread and wants the bytes at once: there each form is made
// on a thread of its own right away, and a reader waits only for the rest of
// that. There a request for image/png, which is not offered for a JPEG copy,
// is also answered with the JPEG's bytes: GTK 4 asks X11 owners for
// image/png whatever they offer when it reads a picture, and tells the
// format by its content. Readers that look at the offered types first never
// ask for it.
class TCopiesContent : public QMimeData {
public:
    TCopiesContent(std::shared_ptr<const TCopyForms> forms, bool toolkitServes);
    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;
    const std::shared_ptr<const TCopyForms>& Forms() const { return forms_; }

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
    // The form that answers a request for type.
    QString Serving(const QString& type) const;

    std::shared_ptr<const TCopyForms> forms_;
    bool toolkitServes_;
    std::map<QString, std::shared_future<QByteArray>> prepared_;
};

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

// A 24-bit BMP file (40-byte info header) of the picture drawn on white;
// empty for a null picture.
QByteArray Bmp24(const QImage& image);

} // namespace pm::clipboard
