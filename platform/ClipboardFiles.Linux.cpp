#include "platform/ClipboardFiles.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <type_traits>

namespace pm::platform {
namespace {

// libxcb is opened on first use, not linked: with libXau, libXdmcp, libbsd and
// libmd behind it, it cost every start of the command line, which reads the
// clipboard in its clean-up only. The functions used here, from the one
// binary interface of libxcb.so.1; the header gives their types.
struct TXcb {
    decltype(&xcb_connect) connect;
    decltype(&xcb_disconnect) disconnect;
    decltype(&xcb_connection_has_error) connection_has_error;
    decltype(&xcb_get_setup) get_setup;
    decltype(&xcb_setup_roots_iterator) setup_roots_iterator;
    decltype(&xcb_generate_id) generate_id;
    decltype(&xcb_create_window) create_window;
    decltype(&xcb_intern_atom) intern_atom;
    decltype(&xcb_intern_atom_reply) intern_atom_reply;
    decltype(&xcb_get_selection_owner) get_selection_owner;
    decltype(&xcb_get_selection_owner_reply) get_selection_owner_reply;
    decltype(&xcb_convert_selection) convert_selection;
    decltype(&xcb_flush) flush;
    decltype(&xcb_get_property) get_property;
    decltype(&xcb_get_property_reply) get_property_reply;
    decltype(&xcb_get_property_value) get_property_value;
    decltype(&xcb_get_property_value_length) get_property_value_length;
    decltype(&xcb_poll_for_event) poll_for_event;
    decltype(&xcb_get_file_descriptor) get_file_descriptor;
    decltype(&xcb_get_atom_name) get_atom_name;
    decltype(&xcb_get_atom_name_reply) get_atom_name_reply;
    decltype(&xcb_get_atom_name_name) get_atom_name_name;
    decltype(&xcb_get_atom_name_name_length) get_atom_name_name_length;
};

// libxcb's functions, or nullptr when the library or one of them is missing
// (which counts as no display). Loaded once per process; it stays loaded.
const TXcb* Xcb() noexcept {
    static const TXcb* const xcb = []() -> const TXcb* {
        void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static TXcb x;
        bool all = true;
        const auto resolve = [&](const char* name, auto& function) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            all = all && function != nullptr;
        };
        resolve("xcb_connect", x.connect);
        resolve("xcb_disconnect", x.disconnect);
        resolve("xcb_connection_has_error", x.connection_has_error);
        resolve("xcb_get_setup", x.get_setup);
        resolve("xcb_setup_roots_iterator", x.setup_roots_iterator);
        resolve("xcb_generate_id", x.generate_id);
        resolve("xcb_create_window", x.create_window);
        resolve("xcb_intern_atom", x.intern_atom);
        resolve("xcb_intern_atom_reply", x.intern_atom_reply);
        resolve("xcb_get_selection_owner", x.get_selection_owner);
        resolve("xcb_get_selection_owner_reply", x.get_selection_owner_reply);
        resolve("xcb_convert_selection", x.convert_selection);
        resolve("xcb_flush", x.flush);
        resolve("xcb_get_property", x.get_property);
        resolve("xcb_get_property_reply", x.get_property_reply);
        resolve("xcb_get_property_value", x.get_property_value);
        resolve("xcb_get_property_value_length", x.get_property_value_length);
        resolve("xcb_poll_for_event", x.poll_for_event);
        resolve("xcb_get_file_descriptor", x.get_file_descriptor);
        resolve("xcb_get_atom_name", x.get_atom_name);
        resolve("xcb_get_atom_name_reply", x.get_atom_name_reply);
        resolve("xcb_get_atom_name_name", x.get_atom_name_name);
        resolve("xcb_get_atom_name_name_length", x.get_atom_name_name_length);
        return all ? &x : nullptr;
    }();
    return xcb;
}

struct TFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::vector<std::filesystem::path> FilesFromUriText(const std::string& text, bool gnomeList) {
    std::vector<std::filesystem::path> files;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool operation = gnomeList && first;
        first = false;
        if (operation || line.empty() || line[0] == '#') continue;
        std::string_view uri = line;
        if (uri.starts_with("file://localhost/")) uri.remove_prefix(16);
        else if (uri.starts_with("file:///")) uri.remove_prefix(7);
        else continue;
        std::string path;
        for (size_t i = 0; i < uri.size(); ++i) {
            int hi, lo;
            if (uri[i] == '%' && i + 2 < uri.size() && (hi = HexValue(uri[i + 1])) >= 0 &&
                (lo = HexValue(uri[i + 2])) >= 0) {
                path.push_back(char(hi * 16 + lo));
                i += 2;
            } else {
                path.push_back(uri[i]);
            }
        }
        files.emplace_back(path);
    }
    return files;
}

struct TClipboardReader::TState {
    using TClock = std::chrono::steady_clock;

    // What a conversion left in our property.
    struct TValue {
        xcb_atom_t Type = XCB_ATOM_NONE;
        uint8_t Format = 0;
        std::string Bytes;
    };

    const TXcb* X = nullptr;
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Window = 0;
    xcb_atom_t Property = XCB_ATOM_NONE;
    xcb_atom_t Clipboard = XCB_ATOM_NONE;
    xcb_atom_t Incr = XCB_ATOM_NONE;
    TClock::time_point End;
    std::optional<std::optional<std::vector<std::string>>> Offered;

    ~TState() {
        if (Connection != nullptr) X->disconnect(Connection);
    }

    bool Open() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return false;
        X = Xcb();
        if (X == nullptr) return false;
        Connection = X->connect(nullptr, nullptr);
        if (X->connection_has_error(Connection)) return false;
        const xcb_screen_t* screen = X->setup_roots_iterator(X->get_setup(Connection)).data;
        if (screen == nullptr) return false;
        Window = X->generate_id(Connection);
        // Property changes on it carry a transfer in pieces.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        X->create_window(Connection, XCB_COPY_FROM_PARENT, Window, screen->root, 0, 0, 1, 1, 0,
                         XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        Property = Atom("PHOTOMINIFY_CLIPBOARD");
        Clipboard = Atom("CLIPBOARD");
        Incr = Atom("INCR");
        return Property != XCB_ATOM_NONE && Clipboard != XCB_ATOM_NONE && Incr != XCB_ATOM_NONE;
    }

    xcb_atom_t Atom(const std::string& name) {
        TReply<xcb_intern_atom_reply_t> reply(X->intern_atom_reply(
            Connection, X->intern_atom(Connection, 0, uint16_t(std::min<size_t>(name.size(), 0xFFFF)), name.data()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The next event that wanted accepts, or null when the owner stays silent
    // for the stall time, the whole reading's time is up or the connection
    // broke. Other events are dropped: this connection asks for nothing else.
    TReply<xcb_generic_event_t> Next(const std::function<bool(const xcb_generic_event_t&)>& wanted) {
        const auto deadline = std::min(End, TClock::now() + std::chrono::milliseconds(kClipboardStallMs));
        for (;;) {
            while (TReply<xcb_generic_event_t> event{X->poll_for_event(Connection)})
                if (wanted(*event)) return event;
            if (X->connection_has_error(Connection)) return nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left.count() <= 0) return nullptr;
            pollfd fd{X->get_file_descriptor(Connection), POLLIN, 0};
            ::poll(&fd, 1, int(std::min<int64_t>(left.count() + 1, kClipboardStallMs)));
        }
    }

    // Takes our property's value and deletes it (which, in a transfer in
    // pieces, asks the owner for the next one); nothing when it is gone, or
    // longer than limit bytes (then tooLong).
    std::optional<TValue> Take(size_t limit, bool& tooLong) {
        tooLong = false;
        const uint32_t words = uint32_t(limit / 4 + 1);
        TReply<xcb_get_property_reply_t> reply(X->get_property_reply(
            Connection, X->get_property(Connection, 1, Window, Property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
            nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
        const int length = X->get_property_value_length(reply.get());
        tooLong = reply->bytes_after != 0 || length < 0 || size_t(length) > limit;
        if (tooLong) return std::nullopt;
        TValue value;
        value.Type = reply->type;
        value.Format = reply->format;
        value.Bytes.assign(static_cast<const char*>(X->get_property_value(reply.get())), size_t(length));
        return value;
    }

    std::optional<TValue> Convert(xcb_atom_t target) {
        if (TClock::now() >= End) return std::nullopt;
        X->convert_selection(Connection, Window, Clipboard, target, Property, XCB_CURRENT_TIME);
        X->flush(Connection);
        // The answer to this request, not a late one to an earlier request
        // that ran out of time.
        const TReply<xcb_generic_event_t> event = Next([&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
            return notify.requestor == Window && notify.selection == Clipboard && notify.target == target;
        });
        if (!event) return std::nullopt;
        if (reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property == XCB_ATOM_NONE)
            return std::nullopt;
        bool tooLong = false;
        std::optional<TValue> value = Take(kMaxClipboardBytes, tooLong);
        if (!value || value->Type != Incr) return value;

        // In pieces: each new value of the property is the next piece, an
        // empty one ends the transfer.
        TValue whole;
        for (;;) {
            const TReply<xcb_generic_event_t> piece = Next([&](const xcb_generic_event_t& e) {
                if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                return change.window == Window && change.atom == Property && change.state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece) return std::nullopt;
            std::optional<TValue> part = Take(kMaxClipboardBytes - whole.Bytes.size(), tooLong);
            if (tooLong) return std::nullopt;
            if (!part) continue; // gone already: a stale notice
            whole.Type = part->Type;
            whole.Format = part->Format;
            if (part->Bytes.empty()) return whole;
            whole.Bytes += part->Bytes;
        }
    }
};

TClipboardReader::TClipboardReader() noexcept {
    try {
        auto state = std::make_unique<TState>();
        state->End = TState::TClock::now() + std::chrono::milliseconds(kClipboardMs);
        if (state->Open()) state_ = std::move(state);
    } catch (...) {
        state_.reset();
    }
}

TClipboardReader::~TClipboardReader() = default;

bool TClipboardReader::Connected() const noexcept { return state_ != nullptr; }

bool TClipboardReader::HasOwner() noexcept {
    if (!state_) return false;
    const TXcb& x = *state_->X;
    TReply<xcb_get_selection_owner_reply_t> reply(x.get_selection_owner_reply(
        state_->Connection, x.get_selection_owner(state_->Connection, state_->Clipboard), nullptr));
    return reply && reply->owner != XCB_NONE;
}

std::optional<std::vector<std::string>> TClipboardReader::Targets() noexcept {
    if (!state_) return std::nullopt;
    if (state_->Offered) return *state_->Offered;
    try {
        std::optional<std::vector<std::string>> names;
        const std::optional<TState::TValue> value = state_->Convert(state_->Atom("TARGETS"));
        if (value && value->Format == 32) {
            std::vector<xcb_atom_t> atoms(value->Bytes.size() / sizeof(xcb_atom_t));
            std::memcpy(atoms.data(), value->Bytes.data(), atoms.size() * sizeof(xcb_atom_t));
            const TXcb& x = *state_->X;
            std::vector<xcb_get_atom_name_cookie_t> cookies;
            cookies.reserve(atoms.size());
            for (const xcb_atom_t atom : atoms) cookies.push_back(x.get_atom_name(state_->Connection, atom));
            names.emplace();
            for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
                TReply<xcb_get_atom_name_reply_t> reply(x.get_atom_name_reply(state_->Connection, cookie, nullptr));
                if (!reply) continue;
                std::string name(x.get_atom_name_name(reply.get()), size_t(x.get_atom_name_name_length(reply.get())));
                if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(std::move(name));
            }
        }
        state_->Offered = names;
        return names;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> TClipboardReader::Read(const std::string& target) noexcept {
    if (!state_) return std::nullopt;
    try {
        const xcb_atom_t atom = state_->Atom(target);
        if (atom == XCB_ATOM_NONE) return std::nullopt;
        std::optional<TState::TValue> value = state_->Convert(atom);
        if (!value) return std::nullopt;
        return std::move(value->Bytes); // whatever the format
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::filesystem::path>> ReadClipboardFileList() noexcept {
    try {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const bool waylandSession = wayland != nullptr && *wayland != '\0';
        TClipboardReader reader;
        if (!reader.Connected()) return std::nullopt;
        if (!reader.HasOwner()) {
            if (waylandSession) return std::nullopt;
            return std::vector<std::filesystem::path>{};
        }
        const std::optional<std::vector<std::string>> offered = reader.Targets();
        if (!offered) return std::nullopt;
        // Both lists count: protecting a file twice costs nothing.
        std::vector<std::filesystem::path> files;
        for (const auto& [name, gnome] : {std::pair{"x-special/gnome-copied-files", true},
                                          std::pair{"text/uri-list", false}}) {
            if (std::find(offered->begin(), offered->end(), name) == offered->end()) continue;
            const std::optional<std::string> text = reader.Read(name);
            if (!text || text->empty()) return std::nullopt;
            const auto some = FilesFromUriText(*text, gnome);
            files.insert(files.end(), some.begin(), some.end());
        }
        return files;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace pm::platform
