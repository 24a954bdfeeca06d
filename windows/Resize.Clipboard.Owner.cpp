#include "windows/Resize.Clipboard.Owner.h"

#include "platform/TerminationSignal.h"
#include "windows/Resize.Clipboard.h"
#include "windows/Resize.Clipboard.Wayland.h"

#include <QFile>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace pm {
namespace clipboard {
namespace {

// How long an automatic copy waits for the keyboard focus that a Wayland
// compositor demands of a program that claims the clipboard: long enough for
// a window that was just shown or activated, short enough for a status line.
constexpr int kFocusWaitMs = 2000;

// Tests that run the program follow its clipboard through the file named by
// PM_TEST_CLIPBOARD_EVENTS, one line per step: another program cannot look
// at a Wayland clipboard without taking the keyboard the program needs.
void Record(const char* step) {
    static const QString path = qEnvironmentVariable("PM_TEST_CLIPBOARD_EVENTS");
    if (path.isEmpty()) return;
    QFile file(path);
    if (file.open(QIODevice::Append)) file.write(QByteArray(step) + '\n');
}

// Lives as a child of the application, so it ends with it.
class TClipboardWatch : public QObject {
public:
    explicit TClipboardWatch(QClipboard* clipboard) : QObject(QCoreApplication::instance()), clipboard_(clipboard) {
        connect(clipboard, &QClipboard::dataChanged, this, [this] {
            ++sequence_;
            if (!wayland::Active()) Changed();
        });
    }

    // After every change: tells those waiting for our copies to go once
    // they have gone.
    void Changed() {
        if (taken_.empty() || OwnsOurContent()) return;
        Record("taken");
        const auto waiting = std::exchange(taken_, {});
        for (const auto& [context, handler] : waiting)
            if (!context.isNull()) handler();
    }

    QClipboard* clipboard_;
    uint32_t sequence_ = 0;
    QPointer<QMimeData> ours_;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> taken_;
};

TClipboardWatch* Watch() {
    static QPointer<TClipboardWatch> watch;
    if (!watch && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        watch = new TClipboardWatch(QGuiApplication::clipboard());
        wayland::Start();
        wayland::OnChange([] {
            if (watch) watch->Changed();
        });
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
        if (!wayland::WaitForFocus(kFocusWaitMs) || !wayland::Offer(std::move(owned))) return false;
        Record("offered");
        return true;
    }
    // Ours before the toolkit announces the change, so that the
    // announcement is not taken for our copies going.
    watch->ours_ = owned.get();
    watch->clipboard_->setMimeData(owned.release(), QClipboard::Clipboard);
    if (!OwnsOurContent()) return false;
    Record("offered");
    return true;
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
    // The toolkit's reading would wait on the owner with the window's
    // thread stopped.
    if (const QMimeData* foreign = wayland::Foreign()) return foreign;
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

void WhenCopiesLeaveClipboard(QObject* context, std::function<void()> handler) {
    clipboard::TClipboardWatch* watch = clipboard::Watch();
    if (watch == nullptr || context == nullptr) return;
    auto& taken = watch->taken_;
    taken.erase(std::remove_if(taken.begin(), taken.end(),
                               [context](const auto& entry) { return entry.first.isNull() || entry.first == context; }),
                taken.end());
    taken.emplace_back(context, std::move(handler));
}

void KeepClipboardUntilTaken() {
    if (clipboard::Clipboard() == nullptr || !ClipboardHoldsOurCopies()) return;
    // The request that closed the window ends the program.
    if (platform::TerminationRequested()) return;
    clipboard::Record("keeping");
    QObject waiting;
    WhenCopiesLeaveClipboard(&waiting, [] { QCoreApplication::exit(0); });
    // The application's own loop, not a local one: after exec() has
    // returned, QCoreApplication::quit() (what a termination request calls
    // once the window is gone) is ignored, and it would not end a local loop.
    QCoreApplication::exec();
}

} // namespace pm
