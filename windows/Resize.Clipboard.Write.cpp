// Placing finished copies on the clipboard. Files are read and the picture is
// decoded before the clipboard is touched, so a failure leaves it as it was.
#include "windows/Resize.Clipboard.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "base/Text.h"
#include "windows/Resize.Clipboard.Formats.h"
#include "windows/Resize.Clipboard.Owner.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMimeData>

#include <memory>
#include <system_error>

namespace pm {
namespace {

using namespace clipboard;

std::string LowerExtension(const std::filesystem::path& path) { return LowerAscii(path.extension().string()); }

// Every failure here only means fewer formats: the files are on already.
void AddPicture(QMimeData& content, const std::filesystem::path& file) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size == 0 || size >= uintmax_t(kPictureFileLimit)) return;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = in.readAll();
    if (bytes.isEmpty()) return;

    const std::string ext = LowerExtension(file);
    const bool png = ext == ".png";
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    if (png) content.setData(QLatin1String(kPng), bytes);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize pixels = reader.size();
    if (!pixels.isValid() || int64_t(pixels.width()) * pixels.height() > kMaxPicturePixels) return;
    const QImage picture = OnWhite(reader.read());
    if (picture.isNull()) return;

    if (!png) {
        QByteArray encoded;
        QBuffer out(&encoded);
        out.open(QIODevice::WriteOnly);
        // Qt's quality 80 is a fast deflate level: the receiver decodes the
        // picture at once, so size matters less than the UI thread's time.
        if (picture.save(&out, "PNG", 80)) content.setData(QLatin1String(kPng), encoded);
    }
    if (jpeg) content.setData(QLatin1String(kJpeg), bytes);
    const QByteArray bmp = Bmp24(picture);
    if (!bmp.isEmpty()) content.setData(QLatin1String(kBmp), bmp);
}

} // namespace

void WriteFilesToClipboard(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    std::vector<std::filesystem::path> absolute;
    absolute.reserve(files.size());
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) throw Error(Tr("Die Kopie fehlt: ") + file.string(), ec.message());
        absolute.push_back(std::filesystem::absolute(file, ec));
    }

    auto content = std::make_unique<QMimeData>();
    content->setData(QLatin1String(kUriList), UriListText(absolute));
    content->setData(QLatin1String(kGnomeCopiedFiles), GnomeCopiedFilesText(absolute));
    content->setData(QLatin1String(kKdeCutSelection), QByteArrayLiteral("0"));
    content->setText(PlainPathsText(absolute));
    if (absolute.size() == 1) AddPicture(*content, absolute.front());

    if (Clipboard() == nullptr) throw Error(Tr("Zwischenablage belegt. Bitte erneut kopieren."), "no clipboard");
    // Never "copied" while the clipboard holds someone else's content.
    if (!SetOurContent(content.release()))
        throw Error(Tr("Zwischenablage belegt. Bitte erneut kopieren."), "ownership refused or not confirmed");
}

} // namespace pm
