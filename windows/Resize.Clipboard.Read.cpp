// Reading the clipboard: files for a paste and for the clean-up's protected
// list, or one picture.
#include "windows/Resize.Clipboard.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "storage/Resize.Storage.h"
#include "windows/Resize.Clipboard.Formats.h"
#include "windows/Resize.Clipboard.Owner.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>

namespace pm {
namespace {

using namespace clipboard;

const char* const kNothingUsable = Tr("Bitte ein Bild oder Bilddateien in die Zwischenablage kopieren.");
const char* const kEmptyPicture = Tr("Leeres Bild in der Zwischenablage.");

// The file list of one format; nothing when it is offered but empty (its
// owner did not answer in time).
std::optional<std::vector<std::filesystem::path>> FilesOf(const QMimeData& content, const char* format,
                                                          bool gnome) {
    const QByteArray text = content.data(QLatin1String(format));
    if (text.isEmpty()) return std::nullopt;
    return gnome ? FilesFromGnomeCopiedFiles(text) : FilesFromUriList(text);
}

TSourceImage PictureSource(const QByteArray& bytes) {
    TSourceImage source;
    source.ClipboardData.assign(bytes.begin(), bytes.end());
    return source;
}

// A picture within the pixel budget of the pipeline, or a null one.
QImage Decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && !ValidImageSize(size.width(), size.height())) return {};
    return reader.read();
}

// Any picture other than image/png as a 24-bit BMP file; empty when none of
// the offered pictures decodes.
QByteArray OtherPictureAsBmp(const QMimeData& content, bool& offered) {
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString& format : content.formats()) {
        if (!format.startsWith(QLatin1String("image/")) || format == QLatin1String(kPng)) continue;
        if (!readable.contains(format.toLatin1())) continue;
        offered = true;
        const QByteArray bmp = Bmp24(Decode(content.data(format)));
        if (!bmp.isEmpty()) return bmp;
    }
    // A picture handed over in-process or converted by the platform.
    if (content.hasImage()) {
        offered = true;
        return Bmp24(qvariant_cast<QImage>(content.imageData()));
    }
    return {};
}

} // namespace

std::vector<TSourceImage> ReadClipboardSources() {
    const QMimeData* content = Content();
    if (content == nullptr) throw Error(kNothingUsable, "no clipboard");

    for (const auto& [format, gnome] : {std::pair{kGnomeCopiedFiles, true}, std::pair{kUriList, false}}) {
        if (!content->hasFormat(QLatin1String(format))) continue;
        const auto files = FilesOf(*content, format, gnome);
        if (!files || files->empty()) continue;
        std::vector<TSourceImage> sources(files->size());
        for (size_t i = 0; i < files->size(); ++i) sources[i].Path = (*files)[i];
        return sources;
    }

    bool offered = false;
    if (content->hasFormat(QLatin1String(kPng))) {
        offered = true;
        const QByteArray png = content->data(QLatin1String(kPng));
        if (!png.isEmpty() && png.size() <= kMaxPngRead) return {PictureSource(png)};
    }
    const QByteArray bmp = OtherPictureAsBmp(*content, offered);
    if (!bmp.isEmpty()) return {PictureSource(bmp)};
    throw Error(offered ? kEmptyPicture : kNothingUsable);
}

std::optional<std::vector<std::filesystem::path>> ReadClipboardFiles() {
    const QMimeData* content = Content();
    if (content == nullptr) return std::nullopt;
    // Both lists count: protecting a file twice costs nothing.
    std::vector<std::filesystem::path> files;
    for (const auto& [format, gnome] : {std::pair{kGnomeCopiedFiles, true}, std::pair{kUriList, false}}) {
        if (!content->hasFormat(QLatin1String(format))) continue;
        const auto some = FilesOf(*content, format, gnome);
        if (!some) return std::nullopt;
        files.insert(files.end(), some->begin(), some->end());
    }
    return files;
}

int32_t CleanupOutsideClipboard(int32_t days, const std::vector<std::filesystem::path>* protectedPaths) {
    std::vector<std::filesystem::path> guarded;
    if (protectedPaths != nullptr) guarded = *protectedPaths;
    const auto onClipboard = ReadClipboardFiles();
    if (!onClipboard) {
        if (days == 0) throw Error(Tr("Zwischenablage belegt. Bitte später aufräumen."), "file list unreadable");
        return 0;
    }
    guarded.insert(guarded.end(), onClipboard->begin(), onClipboard->end());
    return CleanupCopies(days, &guarded);
}

} // namespace pm
