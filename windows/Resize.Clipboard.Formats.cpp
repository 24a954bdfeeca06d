#include "windows/Resize.Clipboard.Formats.h"

#include <QBuffer>
#include <QHostInfo>
#include <QList>
#include <QPainter>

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

} // namespace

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

QImage OnWhite(const QImage& image) {
    if (image.isNull()) return {};
    QImage ground(image.size(), QImage::Format_RGB888);
    ground.fill(Qt::white);
    QPainter painter(&ground);
    painter.drawImage(0, 0, image);
    painter.end();
    return ground;
}

QByteArray Bmp24(const QImage& image) {
    const QImage ground = OnWhite(image);
    if (ground.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!ground.save(&buffer, "BMP")) return {};
    return bytes;
}

} // namespace pm::clipboard
