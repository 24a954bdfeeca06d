#include "windows/Resize.Clipboard.Owner.h"

#include "windows/Resize.Clipboard.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>

namespace pm {
namespace clipboard {
namespace {

// Lives as a child of the application, so it ends with it.
class TClipboardWatch : public QObject {
public:
    explicit TClipboardWatch(QClipboard* clipboard) : QObject(QCoreApplication::instance()), clipboard_(clipboard) {
        connect(clipboard, &QClipboard::dataChanged, this, [this] { ++sequence_; });
    }
    QClipboard* clipboard_;
    uint32_t sequence_ = 0;
    QPointer<QMimeData> ours_;
};

TClipboardWatch* Watch() {
    static QPointer<TClipboardWatch> watch;
    if (!watch && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
        watch = new TClipboardWatch(QGuiApplication::clipboard());
    return watch.data();
}

} // namespace

QClipboard* Clipboard() {
    TClipboardWatch* watch = Watch();
    return watch != nullptr ? watch->clipboard_ : nullptr;
}

bool InProcessClipboard() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void SetOurContent(QMimeData* content) {
    TClipboardWatch* watch = Watch();
    if (watch == nullptr) {
        delete content;
        return;
    }
    watch->clipboard_->setMimeData(content, QClipboard::Clipboard);
    watch->ours_ = content;
    // A Wayland compositor answers an unfocused program's claim by cancelling
    // it, one round trip later; sync() waits for that answer.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) QGuiApplication::sync();
}

bool OwnsOurContent() {
    TClipboardWatch* watch = Watch();
    if (watch == nullptr || watch->ours_.isNull()) return false;
    if (watch->clipboard_->mimeData(QClipboard::Clipboard) != watch->ours_.data()) return false;
    return watch->clipboard_->ownsClipboard() || InProcessClipboard();
}

} // namespace clipboard

uint32_t ClipboardSequence() {
    clipboard::Clipboard();
    return clipboard::Watch() != nullptr ? clipboard::Watch()->sequence_ : 0;
}

bool ClipboardHoldsOurCopies() { return !clipboard::InProcessClipboard() && clipboard::OwnsOurContent(); }

void KeepClipboardUntilTaken() {
    QClipboard* clipboard = clipboard::Clipboard();
    if (clipboard == nullptr || !ClipboardHoldsOurCopies()) return;
    QEventLoop loop;
    QObject::connect(clipboard, &QClipboard::dataChanged, &loop, [&loop] {
        if (!ClipboardHoldsOurCopies()) loop.quit();
    });
    // QCoreApplication::quit() and exit() end every running loop, this one too.
    loop.exec();
}

} // namespace pm
