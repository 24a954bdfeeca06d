#include "windows/Resize.Clipboard.Wayland.h"

#include "platform/Descriptors.h"
#include "windows/Resize.Clipboard.Formats.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace pm::clipboard::wayland {
namespace {

// What is read of another program's selection to tell a new one from the
// same one announced again: enough to see a different file list or text.
constexpr size_t kFingerprintBytes = size_t(4) << 20;
constexpr int kFingerprintWaitMs = 1000;

// Each transfer to a reader runs on a thread of its own, so a reader that
// stops reading holds up nobody but itself. It loses its transfer when it
// takes nothing for kStallMs, and any transfer ends after kTransferMs
// (45 MB at the 1 MB/s of the slowest pipe reader seen). Beyond
// kMaxTransfers at once, further readers get nothing.
constexpr int kStallMs = 5000;
// A paste of another program's selection: a picture may be large (the
// reader takes up to 512 MiB), but an owner that sends nothing for 2 s has
// stopped.
constexpr size_t kMaxForeignBytes = (size_t(512) << 20) + 1;
constexpr int kForeignStallMs = 2000;
constexpr int kForeignMs = 60000;
constexpr int kTransferMs = 60000;
constexpr int kMaxTransfers = 32;
std::atomic<int> gTransfers{0};

// Text-like formats are cheap to read and tell most selections apart; a
// picture is read only when nothing else is offered.
const char* const kTellingFormats[] = {"text/uri-list", "x-special/gnome-copied-files", "text/plain;charset=utf-8",
                                       "UTF8_STRING", "text/plain", "STRING", "TEXT", "image/png"};

struct TOffered {
    wl_data_source* Source = nullptr;
    std::unique_ptr<QMimeData> Content;
    QStringList Types;
    uint64_t Id = 0;
};

struct TState {
    wl_display* Display = nullptr;
    wl_registry* Registry = nullptr;
    wl_seat* Seat = nullptr;
    wl_data_device_manager* Manager = nullptr;
    // Makes our data sources; see RegistryGlobal.
    wl_data_device_manager* SourceManager = nullptr;
    wl_keyboard* Keyboard = nullptr;
    wl_data_device* Device = nullptr;

    bool Focused = false;
    uint32_t Serial = 0;

    // Offers the compositor has introduced, with the types announced so far.
    std::map<wl_data_offer*, QStringList> Offers;
    wl_data_offer* Selection = nullptr;
    uint64_t Announcements = 0;
    // A reading of the counter was taken while the program could not see the
    // clipboard (no focus, or nothing announced yet since the start).
    bool Blind = true;
    QByteArray Fingerprint;
    uint32_t Sequence = 0;

    // The read of another program's selection that tells it from the last
    // one, while it runs: on this thread, by the pipe's readiness.
    int ReadFd = -1;
    std::string ReadData;
    QByteArray ReadTypes;
    QPointer<QSocketNotifier> ReadReady;
    QPointer<QTimer> ReadDeadline;

    TOffered Current;
    // The content a write in progress may replace; kept until the
    // compositor has answered.
    TOffered Previous;
    uint64_t Writes = 0;
    std::function<void()> Changed;
};

TState* gState = nullptr;

void Notify() {
    if (gState != nullptr && gState->Changed) gState->Changed();
}

void ForgetOffer(wl_data_offer* offer) {
    if (offer == nullptr) return;
    gState->Offers.erase(offer);
    wl_data_offer_destroy(offer);
}

bool SameTypes(QStringList a, QStringList b) {
    a.sort();
    b.sort();
    return a == b;
}

void Settle(const QByteArray& print) {
    // Our own writes always count. Another program's selection that first
    // reaches us after a reading taken blind may be older than that reading
    // (the user copied something, then chose the file manager's verb): it
    // is taken as what the reading would have seen.
    const bool changed = print != gState->Fingerprint;
    if (changed && (print.startsWith("ours:") || !gState->Blind)) ++gState->Sequence;
    gState->Blind = false;
    gState->Fingerprint = print;
    Notify();
}

void StopReading() {
    platform::CloseDescriptor(std::exchange(gState->ReadFd, -1));
    gState->ReadData.clear();
    if (QSocketNotifier* ready = gState->ReadReady.data()) {
        ready->setEnabled(false);
        ready->deleteLater();
    }
    if (QTimer* deadline = gState->ReadDeadline.data()) {
        deadline->stop();
        deadline->deleteLater();
    }
}

// Ends the read with what arrived: all of it, the first kFingerprintBytes,
// or what a silent owner sent by the deadline.
void FinishReading() {
    if (gState == nullptr || gState->ReadFd < 0) return;
    const QByteArray print =
        gState->ReadTypes + '\0' +
        QCryptographicHash::hash(QByteArray::fromStdString(gState->ReadData), QCryptographicHash::Sha1);
    StopReading();
    Settle(print);
}

// Starts reading one format of another program's offer; false when no pipe
// could be made.
bool StartReading(wl_data_offer* offer, const QString& type, const QByteArray& types) {
    const platform::TPipe pipe = platform::OpenPipe();
    if (pipe.Read < 0) return false;
    wl_data_offer_receive(offer, type.toUtf8().constData(), pipe.Write);
    platform::CloseDescriptor(pipe.Write);
    wl_display_flush(gState->Display);
    gState->ReadFd = pipe.Read;
    gState->ReadTypes = types;
    auto* ready = new QSocketNotifier(pipe.Read, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(ready, &QSocketNotifier::activated, ready, [] {
        if (gState != nullptr && platform::ReadAvailable(gState->ReadFd, gState->ReadData, kFingerprintBytes))
            FinishReading();
    });
    auto* deadline = new QTimer(QCoreApplication::instance());
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, deadline, [] { FinishReading(); });
    deadline->start(kFingerprintWaitMs);
    gState->ReadReady = ready;
    gState->ReadDeadline = deadline;
    return true;
}

// Tells the new selection from the last one: at once for none, ours and the
// toolkit's own, else once one of its formats has been read.
void Fingerprint(wl_data_offer* offer) {
    if (offer == nullptr) return Settle(QByteArrayLiteral("none"));
    const QStringList types = gState->Offers[offer];
    if (gState->Current.Source != nullptr && SameTypes(types, gState->Current.Types))
        return Settle("ours:" + QByteArray::number(static_cast<qulonglong>(gState->Current.Id)));
    // Qt's own clipboard in this process (a text copied in a dialog): reading
    // it here would wait for ourselves.
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr && clipboard->ownsClipboard())
        return Settle("toolkit:" + QByteArray::number(reinterpret_cast<quintptr>(clipboard->mimeData())));
    const QByteArray print = types.join(QLatin1Char('\n')).toUtf8();
    for (const char* format : kTellingFormats)
        if (types.contains(QLatin1String(format))) {
            if (StartReading(offer, QLatin1String(format), print)) return;
            break;
        }
    Settle(print);
}

// ---- data offers ----

void OfferType(void*, wl_data_offer* offer, const char* type) noexcept {
    try {
        if (gState != nullptr) gState->Offers[offer].push_back(QString::fromUtf8(type));
    } catch (...) {
    }
}
void OfferSourceActions(void*, wl_data_offer*, uint32_t) noexcept {}
void OfferAction(void*, wl_data_offer*, uint32_t) noexcept {}
const wl_data_offer_listener kOfferListener = {OfferType, OfferSourceActions, OfferAction};

// ---- the data device ----

void DeviceDataOffer(void*, wl_data_device*, wl_data_offer* offer) noexcept {
    try {
        if (gState == nullptr) return;
        gState->Offers[offer];
        wl_data_offer_add_listener(offer, &kOfferListener, nullptr);
    } catch (...) {
    }
}
// Drags are Qt's business; this device only drops their offers again.
void DeviceEnter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer) noexcept {
    if (gState != nullptr && offer != nullptr && offer != gState->Selection) ForgetOffer(offer);
}
void DeviceLeave(void*, wl_data_device*) noexcept {}
void DeviceMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) noexcept {}
void DeviceDrop(void*, wl_data_device*) noexcept {}

void DeviceSelection(void*, wl_data_device*, wl_data_offer* offer) noexcept {
    try {
        if (gState == nullptr) return;
        if (gState->Selection != nullptr && gState->Selection != offer) ForgetOffer(gState->Selection);
        gState->Selection = offer;
        ++gState->Announcements;
        // A newer selection makes the read of the one before pointless.
        StopReading();
        Fingerprint(offer);
    } catch (...) {
    }
}
const wl_data_device_listener kDeviceListener = {DeviceDataOffer, DeviceEnter,     DeviceLeave,
                                                 DeviceMotion,    DeviceDrop,      DeviceSelection};

// ---- our data sources ----

// A source that is not the current one has been replaced by a later write
// of ours and is gone with it.
const QMimeData* ContentOf(wl_data_source* source) {
    return gState != nullptr && gState->Current.Source == source ? gState->Current.Content.get() : nullptr;
}

QByteArray Payload(const QMimeData& content, const QString& type) {
    if (content.hasFormat(type)) return content.data(type);
    if (type.startsWith(QLatin1String("text/plain")) || type == QLatin1String("UTF8_STRING") ||
        type == QLatin1String("STRING") || type == QLatin1String("TEXT"))
        return content.text().toUtf8();
    return {};
}

void SourceTarget(void*, wl_data_source*, const char*) noexcept {}

// The form is made and written on a thread of the transfer's own; the
// receiver may close the pipe early, which must not end this process by
// SIGPIPE.
void SourceSend(void*, wl_data_source* source, const char* type, int32_t fd) noexcept {
    try {
        const QMimeData* content = ContentOf(source);
        if (content == nullptr || gTransfers.load() >= kMaxTransfers) {
            platform::CloseDescriptor(fd);
            return;
        }
        const QString name = QString::fromUtf8(type);
        std::function<QByteArray()> make;
        const auto* copies = dynamic_cast<const TCopiesContent*>(content);
        if (copies != nullptr && copies->Forms()->Types().contains(name))
            make = [forms = copies->Forms(), name] { return forms->Data(name); };
        else
            make = [data = Payload(*content, name)] { return data; };
        ++gTransfers;
        try {
            std::thread([fd, make = std::move(make)]() noexcept {
                try {
                    const QByteArray data = make();
                    platform::WriteWithin(fd, data.constData(), static_cast<size_t>(data.size()), kStallMs,
                                          kTransferMs);
                } catch (...) {
                }
                platform::CloseDescriptor(fd);
                --gTransfers;
            }).detach();
        } catch (...) {
            --gTransfers;
            throw;
        }
        return;
    } catch (...) {
    }
    platform::CloseDescriptor(fd);
}

void SourceCancelled(void*, wl_data_source* source) noexcept {
    try {
        if (gState == nullptr) return;
        wl_data_source_destroy(source);
        if (gState->Current.Source == source) {
            gState->Current = TOffered{};
            Notify();
        } else if (gState->Previous.Source == source) {
            gState->Previous = TOffered{};
        }
    } catch (...) {
    }
}
void SourceDndDropPerformed(void*, wl_data_source*) noexcept {}
void SourceDndFinished(void*, wl_data_source*) noexcept {}
void SourceAction(void*, wl_data_source*, uint32_t) noexcept {}
const wl_data_source_listener kSourceListener = {SourceTarget,           SourceSend,        SourceCancelled,
                                                 SourceDndDropPerformed, SourceDndFinished, SourceAction};

// ---- our keyboard: focus and its serials ----

void KeyboardKeymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) noexcept { platform::CloseDescriptor(fd); }
void KeyboardEnter(void*, wl_keyboard*, uint32_t serial, wl_surface*, wl_array*) noexcept {
    if (gState == nullptr) return;
    gState->Focused = true;
    gState->Serial = serial;
}
void KeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) noexcept {
    if (gState != nullptr) gState->Focused = false;
}
void KeyboardKey(void*, wl_keyboard*, uint32_t serial, uint32_t, uint32_t, uint32_t) noexcept {
    if (gState != nullptr) gState->Serial = serial;
}
void KeyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept {}
void KeyboardRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) noexcept {}
const wl_keyboard_listener kKeyboardListener = {KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                                KeyboardKey,    KeyboardModifiers, KeyboardRepeatInfo};

// ---- the seat and the globals ----

void SeatCapabilities(void*, wl_seat* seat, uint32_t capabilities) noexcept {
    if (gState == nullptr) return;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && gState->Keyboard == nullptr) {
        gState->Keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(gState->Keyboard, &kKeyboardListener, nullptr);
    }
}
void SeatName(void*, wl_seat*, const char*) noexcept {}
const wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

void RegistryGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) noexcept {
    if (gState == nullptr) return;
    const std::string_view which(interface);
    // The first seat: the one Qt takes as its default too.
    if (which == wl_seat_interface.name && gState->Seat == nullptr) {
        gState->Seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        wl_seat_add_listener(gState->Seat, &kSeatListener, nullptr);
    } else if (which == wl_data_device_manager_interface.name && gState->Manager == nullptr) {
        // The device at the version the toolkit uses too: with a device of
        // version 2 beside Qt's, Mutter no longer lets Qt's drags reach
        // other programs. Our sources, which only ever become the
        // selection, come from a second binding at version 2: Weston 10
        // cancels a source of version 3 as soon as a version-3 reader
        // (GTK 4, Qt) that pasted from it closes, keeping only the file list.
        gState->Manager = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min<uint32_t>(version, 3)));
        gState->SourceManager = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min<uint32_t>(version, 2)));
    }
}
void RegistryGlobalRemove(void*, wl_registry*, uint32_t) noexcept {}
const wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

// Gives back every object of ours before Qt closes the connection; objects
// still alive then would only be freed with the process.
void Release(TState* state) {
    platform::CloseDescriptor(state->ReadFd);
    for (const auto& [offer, types] : state->Offers) wl_data_offer_destroy(offer);
    if (state->Selection != nullptr && state->Offers.count(state->Selection) == 0)
        wl_data_offer_destroy(state->Selection);
    for (wl_data_source* source : {state->Current.Source, state->Previous.Source})
        if (source != nullptr) wl_data_source_destroy(source);
    if (state->Device != nullptr) wl_data_device_destroy(state->Device);
    if (state->Keyboard != nullptr) wl_keyboard_destroy(state->Keyboard);
    for (wl_data_device_manager* manager : {state->Manager, state->SourceManager})
        if (manager != nullptr) wl_data_device_manager_destroy(manager);
    if (state->Seat != nullptr) wl_seat_destroy(state->Seat);
    if (state->Registry != nullptr) wl_registry_destroy(state->Registry);
    delete state;
}

// Reads one type of the current foreign selection; see Foreign(). dead:
// the pipe was closed without a byte.
QByteArray ReadForeign(const QString& type, bool& dead) {
    dead = true;
    if (gState == nullptr || gState->Selection == nullptr) return {};
    const platform::TPipe pipe = platform::OpenPipe();
    if (pipe.Read < 0) return {};
    wl_data_offer_receive(gState->Selection, type.toUtf8().constData(), pipe.Write);
    platform::CloseDescriptor(pipe.Write);
    wl_display_flush(gState->Display);
    std::string data;
    bool ended = false;
    QEventLoop loop;
    QSocketNotifier ready(pipe.Read, QSocketNotifier::Read);
    QTimer stall;
    stall.setSingleShot(true);
    QObject::connect(&stall, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&ready, &QSocketNotifier::activated, &loop, [&] {
        if (platform::ReadAvailable(pipe.Read, data, kMaxForeignBytes)) {
            ended = true;
            loop.quit();
        } else {
            stall.start(kForeignStallMs);
        }
    });
    QTimer::singleShot(kForeignMs, &loop, &QEventLoop::quit);
    stall.start(kForeignStallMs);
    if (platform::ReadAvailable(pipe.Read, data, kMaxForeignBytes))
        ended = true;
    else
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    ready.setEnabled(false);
    platform::CloseDescriptor(pipe.Read);
    dead = ended && data.empty();
    if (ended && data.size() >= kMaxForeignBytes) return {};
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// The types of the selection announced last; data read on request. Weston
// 10 answers only the newest offer of a source, which is the toolkit's own
// device's: where ours is closed without a byte, the toolkit reads (and
// waits, up to 1 s for each piece).
class TForeignContent : public QMimeData {
public:
    QStringList formats() const override {
        return gState != nullptr && gState->Selection != nullptr ? gState->Offers[gState->Selection] : QStringList();
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (!hasFormat(type)) return {};
        bool dead = false;
        const QByteArray data = ReadForeign(type, dead);
        if (!dead) return data;
        const QClipboard* clipboard = QGuiApplication::clipboard();
        const QMimeData* toolkit = clipboard != nullptr ? clipboard->mimeData() : nullptr;
        return toolkit != nullptr ? toolkit->data(type) : QByteArray();
    }
};

} // namespace

void Start() {
    if (gState != nullptr || qGuiApp == nullptr) return;
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native != nullptr ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (display == nullptr) return;

    auto* state = new TState; // until the application quits
    state->Display = display;
    gState = state;
    state->Registry = wl_display_get_registry(display);
    wl_registry_add_listener(state->Registry, &kRegistryListener, nullptr);
    // Globals, then the seat's capabilities (the keyboard).
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (state->Seat == nullptr || state->Manager == nullptr || state->Keyboard == nullptr) {
        gState = nullptr;
        Release(state);
        return;
    }
    state->Device = wl_data_device_manager_get_data_device(state->Manager, state->Seat);
    wl_data_device_add_listener(state->Device, &kDeviceListener, nullptr);
    wl_display_roundtrip(display);
    // Not at aboutToQuit: after the window, the process may still serve its
    // copies until another program takes the clipboard. Post routines run
    // when the application object goes, before the connection is closed.
    qAddPostRoutine([] {
        TState* ending = std::exchange(gState, nullptr);
        if (ending != nullptr) Release(ending);
    });
}

bool Active() { return gState != nullptr; }

uint32_t Sequence() {
    if (gState == nullptr) return 0;
    // A reading taken while the selection just announced is still being
    // told apart stands for what that shows, as one taken without focus.
    if (!Focused() || gState->ReadFd >= 0) gState->Blind = true;
    return gState->Sequence;
}

bool Focused() { return gState != nullptr && gState->Focused && gState->Serial != 0; }

bool WaitForFocus(int timeoutMs) {
    if (gState == nullptr) return false;
    // With the focus comes the selection, and a change counts only once its
    // content is known: at most kFingerprintWaitMs more.
    const auto ready = [] { return Focused() && gState != nullptr && gState->ReadFd < 0; };
    if (ready()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const qint64 spent = waited.elapsed();
        if (ready() || (!Focused() && spent >= timeoutMs) || spent >= timeoutMs + kFingerprintWaitMs) loop.quit();
    });
    poll.start(20);
    // The window is in the middle of a hand-off: no clicks meanwhile.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return Focused();
}

bool Offer(std::unique_ptr<QMimeData> content) {
    if (gState == nullptr || content == nullptr || !Focused()) return false;
    QStringList types = content->formats();
    if (content->hasText()) {
        for (const char* text : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"})
            if (!types.contains(QLatin1String(text))) types << QLatin1String(text);
    }
    wl_data_source* source = wl_data_device_manager_create_data_source(gState->SourceManager);
    wl_data_source_add_listener(source, &kSourceListener, nullptr);
    for (const QString& type : types) wl_data_source_offer(source, type.toUtf8().constData());

    gState->Previous = std::move(gState->Current);
    gState->Current = TOffered{source, std::move(content), types, ++gState->Writes};
    const uint64_t before = gState->Announcements;
    wl_data_device_set_selection(gState->Device, source, gState->Serial);
    wl_display_roundtrip(gState->Display);

    // A compositor that takes the claim announces it to the focused client
    // at once (and cancels the content it replaces); one that refuses it
    // says nothing or cancels our source.
    const bool ours = gState->Current.Source == source && gState->Announcements != before &&
                      gState->Selection != nullptr && SameTypes(gState->Offers[gState->Selection], types);
    TOffered previous = std::move(gState->Previous);
    gState->Previous = TOffered{};
    if (ours) {
        if (previous.Source != nullptr) wl_data_source_destroy(previous.Source);
        Notify();
        return true;
    }
    if (gState->Current.Source == source) wl_data_source_destroy(source);
    // What was ours before stays ours unless the compositor cancelled it.
    gState->Current = std::move(previous);
    return false;
}

const QMimeData* Ours() {
    return gState != nullptr && gState->Current.Source != nullptr ? gState->Current.Content.get() : nullptr;
}

const QMimeData* Foreign() {
    if (gState == nullptr || gState->Selection == nullptr || Ours() != nullptr) return nullptr;
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr && clipboard->ownsClipboard())
        return nullptr;
    static TForeignContent* const foreign = new TForeignContent; // for the process's life
    return foreign;
}

void OnChange(std::function<void()> handler) {
    if (gState != nullptr) gState->Changed = std::move(handler);
}

} // namespace pm::clipboard::wayland
