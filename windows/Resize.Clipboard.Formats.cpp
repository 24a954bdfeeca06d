#include "windows/Resize.Clipboard.Formats.h"

#include "base/Text.h"

#include <QBuffer>
#include <QHostInfo>
#include <QList>
#include <QPainter>

#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

namespace pm::clipboard {
namespace {

QByteArray PathBytes(const std::filesystem::path& path) {
    const std::string& text = path.native();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Hosts that name this machine in a file URL; GNOME writes none, some KDE
// programs the host name.
bool IsLocalHost(const QByteArray& host) {
    return host.isEmpty() || host == "localhost" || host == QHostInfo::localHostName().toUtf8();
}

// The path of a local file URL, empty for anything else.
std::filesystem::path LocalPath(QByteArray url) {
    url = url.trimmed();
    if (!url.startsWith("file:")) return {};
    const qsizetype end = url.indexOf('#');
    if (end >= 0) url.truncate(end);
    const qsizetype query = url.indexOf('?');
    if (query >= 0) url.truncate(query);
    QByteArray rest = url.mid(5);
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0 || !IsLocalHost(rest.mid(2, slash - 2))) return {};
        rest = rest.mid(slash);
    }
    if (!rest.startsWith('/')) return {};
    const QByteArray bytes = QByteArray::fromPercentEncoding(rest);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::vector<std::filesystem::path> FilesFromLines(const QList<QByteArray>& lines) {
    std::vector<std::filesystem::path> files;
    for (const QByteArray& line : lines) {
        if (line.startsWith('#')) continue;
        std::filesystem::path path = LocalPath(line);
        if (!path.empty()) files.push_back(std::move(path));
    }
    return files;
}

// The picture type of a copy by its name; null for another kind of file.
const char* PictureType(const std::filesystem::path& file) {
    const std::string ext = LowerAscii(file.extension().string());
    if (ext == ".jpg" || ext == ".jpeg") return kJpeg;
    if (ext == ".png") return kPng;
    return nullptr;
}

// Size of a regular file, -1 when it cannot be told.
int64_t SizeOf(const std::filesystem::path& file) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// The whole file if it has 1 to limit - 1 bytes, else empty.
QByteArray ReadWhole(const std::filesystem::path& file, int64_t limit) {
    const int64_t size = SizeOf(file);
    if (size <= 0 || size >= limit) return {};
    std::ifstream in(file, std::ios::binary);
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!in.read(bytes.data(), size) || in.peek() != std::char_traits<char>::eof()) return {};
    return bytes;
}

} // namespace

TCopyForms::TCopyForms(std::vector<std::filesystem::path> files) : files_(std::move(files)) {
    if (files_.empty()) return;
    const char* first = PictureType(files_.front());
    const int64_t firstSize = SizeOf(files_.front());
    if (first != nullptr && firstSize > 0 && firstSize < kPictureFileLimit) types_ << QLatin1String(first);
    if (files_.size() > kMaxInlineCopies) return;
    int64_t total = 0;
    for (const std::filesystem::path& file : files_) {
        const int64_t size = SizeOf(file);
        if (PictureType(file) == nullptr || size <= 0) return;
        total += size;
    }
    if (total <= kMaxInlineBytes) types_ << QLatin1String(kHtml);
}

QByteArray TCopyForms::Data(const QString& type) const {
    if (!types_.contains(type)) return {};
    try {
        if (type != QLatin1String(kHtml)) return ReadWhole(files_.front(), kPictureFileLimit);
        QByteArray html;
        int64_t total = 0;
        for (const std::filesystem::path& file : files_) {
            const QByteArray bytes = ReadWhole(file, kMaxInlineBytes + 1);
            total += bytes.size();
            if (bytes.isEmpty() || total > kMaxInlineBytes) return {};
            html += QByteArrayLiteral("<img src=\"data:") + PictureType(file) + ";base64," + bytes.toBase64() + "\">";
        }
        return html;
    } catch (...) {
        return {}; // out of memory: this reader gets nothing
    }
}

TCopiesContent::TCopiesContent(std::shared_ptr<const TCopyForms> forms, bool toolkitServes)
    : forms_(std::move(forms)), toolkitServes_(toolkitServes) {
    if (!toolkitServes_) return;
    for (const QString& type : forms_->Types()) {
        auto promise = std::make_shared<std::promise<QByteArray>>();
        prepared_[type] = promise->get_future().share();
        try {
            // Detached: the content may go while a form is still being made.
            std::thread([forms = forms_, type, promise] { promise->set_value(forms->Data(type)); }).detach();
        } catch (...) {
            prepared_.erase(type); // no thread: the form is made when asked for
        }
    }
}

QString TCopiesContent::Serving(const QString& type) const {
    const QStringList& types = forms_->Types();
    if (toolkitServes_ && type == QLatin1String(kPng) && !types.contains(type) && types.contains(QLatin1String(kJpeg)))
        return QLatin1String(kJpeg);
    return type;
}

QStringList TCopiesContent::formats() const { return QMimeData::formats() + forms_->Types(); }

bool TCopiesContent::hasFormat(const QString& type) const {
    return forms_->Types().contains(Serving(type)) || QMimeData::hasFormat(type);
}

QVariant TCopiesContent::retrieveData(const QString& type, QMetaType preferred) const {
    const QString serving = Serving(type);
    if (!forms_->Types().contains(serving)) return QMimeData::retrieveData(type, preferred);
    const auto prepared = prepared_.find(serving);
    return prepared != prepared_.end() ? prepared->second.get() : forms_->Data(serving);
}

QByteArray FileUrl(const std::filesystem::path& path) {
    return "file://" + PathBytes(path).toPercentEncoding("/");
}

QByteArray UriListText(const std::vector<std::filesystem::path>& files) {
    QByteArray text;
    for (const std::filesystem::path& file : files) text += FileUrl(file) + "\r\n";
    return text;
}

QByteArray GnomeCopiedFilesText(const std::vector<std::filesystem::path>& files) {
    QByteArray text = "copy";
    for (const std::filesystem::path& file : files) text += '\n' + FileUrl(file);
    return text;
}

QString PlainPathsText(const std::vector<std::filesystem::path>& files) {
    QStringList lines;
    for (const std::filesystem::path& file : files) lines << QString::fromStdString(file.string());
    return lines.join(QLatin1Char('\n'));
}

std::vector<std::filesystem::path> FilesFromUriList(const QByteArray& text) {
    return FilesFromLines(text.split('\n'));
}

std::vector<std::filesystem::path> FilesFromGnomeCopiedFiles(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty()) {
        const QByteArray verb = lines.front().trimmed();
        if (verb == "copy" || verb == "cut") lines.removeFirst();
    }
    return FilesFromLines(lines);
}

// The picture is drawn on an opaque white ground: transparent parts become white.
QByteArray Bmp24(const QImage& image) {
    if (image.isNull()) return {};
    QImage ground(image.size(), QImage::Format_RGB888);
    ground.fill(Qt::white);
    QPainter painter(&ground);
    painter.drawImage(0, 0, image);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!ground.save(&buffer, "BMP")) return {};
    return bytes;
}

} // namespace pm::clipboard
