#include "windows/Resize.Clipboard.Owner.h"

#include "windows/Resize.Clipboard.h"
#include "windows/Resize.Clipboard.Wayland.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>

#include <memory>
#include <utility>

namespace pm {
namespace clipboard {
namespace {

// How long an automatic copy waits for the keyboard focus that a Wayland
// compositor demands of a program that claims the clipboard: long enough for
// a window that was just shown or activated, short enough for a status line.
constexpr int kFocusWaitMs = 2000;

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
    if (!watch && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        watch = new TClipboardWatch(QGuiApplication::clipboard());
        wayland::Start();
    }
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

bool SetOurContent(QMimeData* content) {
    std::unique_ptr<QMimeData> owned(content);
    TClipboardWatch* watch = Watch();
    if (watch == nullptr) return false;
    if (wayland::Active()) {
        // Also a manual copy may come from a window that lost the focus
        // meanwhile (the user clicked and went on to the file manager).
        if (!wayland::WaitForFocus(kFocusWaitMs)) return false;
        return wayland::Offer(std::move(owned));
    }
    watch->clipboard_->setMimeData(owned.get(), QClipboard::Clipboard);
    watch->ours_ = owned.release();
    return OwnsOurContent();
}

bool OwnsOurContent() {
    TClipboardWatch* watch = Watch();
    if (watch == nullptr) return false;
    if (wayland::Active()) return wayland::Ours() != nullptr;
    if (watch->ours_.isNull()) return false;
    if (watch->clipboard_->mimeData(QClipboard::Clipboard) != watch->ours_.data()) return false;
    return watch->clipboard_->ownsClipboard() || InProcessClipboard();
}

const QMimeData* Content() {
    if (const QMimeData* ours = wayland::Ours()) return ours;
    QClipboard* clipboard = Clipboard();
    return clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

} // namespace clipboard

void WatchClipboard() { clipboard::Watch(); }

bool WaitForClipboardFocus() {
    clipboard::Watch();
    return !clipboard::wayland::Active() || clipboard::wayland::WaitForFocus(clipboard::kFocusWaitMs);
}

uint32_t ClipboardSequence() {
    clipboard::Clipboard();
    if (clipboard::wayland::Active()) return clipboard::wayland::Sequence();
    return clipboard::Watch() != nullptr ? clipboard::Watch()->sequence_ : 0;
}

bool ClipboardHoldsOurCopies() { return !clipboard::InProcessClipboard() && clipboard::OwnsOurContent(); }

void KeepClipboardUntilTaken() {
    QClipboard* clipboard = clipboard::Clipboard();
    if (clipboard == nullptr || !ClipboardHoldsOurCopies()) return;
    QEventLoop loop;
    const auto taken = [&loop] {
        if (!ClipboardHoldsOurCopies()) loop.quit();
    };
    if (clipboard::wayland::Active())
        clipboard::wayland::OnChange(taken);
    else
        QObject::connect(clipboard, &QClipboard::dataChanged, &loop, taken);
    // QCoreApplication::quit() and exit() end every running loop, this one too.
    loop.exec();
    clipboard::wayland::OnChange({});
}

} // namespace pm
