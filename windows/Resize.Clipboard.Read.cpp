// Reading the clipboard: files for a paste and for the clean-up's protected
// list, or one picture.
#include "windows/Resize.Clipboard.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "storage/Resize.Storage.h"
#include "windows/Resize.Clipboard.Formats.h"
#include "windows/Resize.Clipboard.Owner.h"
#include "platform/ClipboardFiles.h"
#include "platform/WorkerThread.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QPointer>
#include <QStringList>

#include <mutex>
#include <thread>

namespace pm {
namespace {

using namespace clipboard;

constexpr const char* kNothingUsable = TrNoop("Bitte ein Bild oder Bilddateien in die Zwischenablage kopieren.");
constexpr const char* kEmptyPicture = TrNoop("Leeres Bild in der Zwischenablage.");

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

std::vector<TSourceImage> SourcesOf(const QMimeData* content) {
    if (content == nullptr) throw Error(Tr(kNothingUsable), "no clipboard");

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
    throw Error(Tr(offered ? kEmptyPicture : kNothingUsable));
}

// Another program's X11 clipboard, read over a connection of its own: each
// type from its owner when asked for. Lives on the reading thread.
class TX11Selection : public QMimeData {
public:
    explicit TX11Selection(platform::TClipboardReader& reader) : reader_(reader) {
        if (const auto targets = reader_.Targets())
            for (const std::string& target : *targets) formats_.push_back(QString::fromStdString(target));
    }
    QStringList formats() const override { return formats_; }
    bool hasFormat(const QString& type) const override { return formats_.contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        const std::optional<std::string> bytes = reader_.Read(type.toStdString());
        if (!bytes) return {};
        return QByteArray(bytes->data(), qsizetype(bytes->size()));
    }

private:
    platform::TClipboardReader& reader_;
    QStringList formats_;
};

TPasteResult Outcome(const std::function<std::vector<TSourceImage>()>& read) {
    TPasteResult result;
    try {
        result.Sources = read();
    } catch (const std::exception& error) {
        result.Error = error.what();
        if (result.Error.empty()) result.Error = Tr(kNothingUsable);
    } catch (...) {
        result.Error = Tr(kNothingUsable);
    }
    return result;
}

// Reading threads post their outcome to the application only while it
// exists: one may still wait for an owner when the program ends.
std::mutex gPostLock;
bool gApplicationGone = false;

void PostToApplication(std::function<void()> call) {
    const std::lock_guard lock(gPostLock);
    if (gApplicationGone) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void RegisterApplicationEnd() {
    static const bool registered = [] {
        qAddPostRoutine([] {
            const std::lock_guard lock(gPostLock);
            gApplicationGone = true;
        });
        return true;
    }();
    (void)registered;
}

// Another program owns the X11 clipboard: Qt's reading of it would stop the
// window's thread while that program takes its time.
bool ForeignX11Clipboard() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    const QClipboard* clipboard = Clipboard();
    return clipboard != nullptr && !OwnsOurContent() && !clipboard->ownsClipboard();
}

} // namespace

std::vector<TSourceImage> ReadClipboardSources() { return SourcesOf(Content()); }

void ReadClipboardSourcesLater(QObject* context, TPasteReply reply) {
    QPointer<QObject> target(context);
    if (ForeignX11Clipboard()) {
        RegisterApplicationEnd();
        std::thread thread;
        const int failed = platform::StartThread(thread, [target, reply]() mutable {
            TPasteResult result = Outcome([] {
                platform::TClipboardReader reader;
                const TX11Selection content(reader);
                return SourcesOf(&content);
            });
            PostToApplication([target = std::move(target), reply = std::move(reply), result = std::move(result)]() mutable {
                if (!target.isNull()) reply(std::move(result));
            });
        });
        if (failed == 0) {
            // Bounded by the reader's own deadlines; joined by nobody.
            thread.detach();
            return;
        }
        // Without a thread to spare, the toolkit's reading as before.
    }
    // Read now, as the clean-up does.
    QMetaObject::invokeMethod(
        context, [target, reply = std::move(reply), result = Outcome([] { return ReadClipboardSources(); })]() mutable {
            if (!target.isNull()) reply(std::move(result));
        },
        Qt::QueuedConnection);
}

std::optional<std::vector<std::filesystem::path>> ReadClipboardFiles() {
    // Over a connection of our own, with its tighter bounds: the toolkit's
    // reading stops for up to 10 s at a silent owner and then takes the
    // silence for "no files", which would let the clean-up remove them.
    if (ForeignX11Clipboard()) return platform::ReadClipboardFileList();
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

namespace {

int32_t CleanupBeside(int32_t days, std::vector<std::filesystem::path> guarded,
                      const std::optional<std::vector<std::filesystem::path>>& onClipboard) {
    if (!onClipboard) {
        if (days == 0) throw Error(Tr("Zwischenablage belegt. Bitte später aufräumen."), "file list unreadable");
        return 0;
    }
    guarded.insert(guarded.end(), onClipboard->begin(), onClipboard->end());
    return CleanupCopies(days, &guarded);
}

} // namespace

int32_t CleanupOutsideClipboard(int32_t days, const std::vector<std::filesystem::path>* protectedPaths) {
    std::vector<std::filesystem::path> guarded;
    if (protectedPaths != nullptr) guarded = *protectedPaths;
    return CleanupBeside(days, std::move(guarded), ReadClipboardFiles());
}

void CleanupOutsideClipboardLater(int32_t days, std::vector<std::filesystem::path> protectedPaths, QObject* context,
                                  TCleanupReply reply) {
    QPointer<QObject> target(context);
    // On context's thread, with the clipboard's files as read.
    auto finish = [days, guarded = std::move(protectedPaths),
                   reply = std::move(reply)](const std::optional<std::vector<std::filesystem::path>>& files) {
        int32_t removed = 0;
        std::string error;
        try {
            removed = CleanupBeside(days, guarded, files);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        reply(removed, error);
    };
    if (ForeignX11Clipboard()) {
        RegisterApplicationEnd();
        std::thread thread;
        const int failed = platform::StartThread(thread, [target, finish]() mutable {
            auto files = platform::ReadClipboardFileList();
            PostToApplication([target = std::move(target), finish = std::move(finish), files = std::move(files)] {
                if (!target.isNull()) finish(files);
            });
        });
        if (failed == 0) {
            thread.detach();
            return;
        }
    }
    // Read now: by the time a queued call ran, another program might own
    // the clipboard.
    QMetaObject::invokeMethod(
        context, [target, finish = std::move(finish), files = ReadClipboardFiles()] {
            if (!target.isNull()) finish(files);
        },
        Qt::QueuedConnection);
}

} // namespace pm
