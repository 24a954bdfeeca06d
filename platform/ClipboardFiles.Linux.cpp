#include "platform/ClipboardFiles.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <type_traits>

namespace pm::platform {
namespace {

constexpr int kAnswerMs = 2000;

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

class TConnection {
public:
    explicit TConnection(const TXcb& xcb) : x_(xcb), conn_(x_.connect(nullptr, nullptr)) {}
    ~TConnection() { x_.disconnect(conn_); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    bool Open() {
        if (x_.connection_has_error(conn_)) return false;
        const xcb_screen_t* screen = x_.setup_roots_iterator(x_.get_setup(conn_)).data;
        if (screen == nullptr) return false;
        window_ = x_.generate_id(conn_);
        x_.create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                         screen->root_visual, 0, nullptr);
        property_ = Atom("PHOTOMINIFY_CLIPBOARD");
        return property_ != XCB_ATOM_NONE;
    }

    xcb_atom_t Atom(const char* name) {
        TReply<xcb_intern_atom_reply_t> reply(
            x_.intern_atom_reply(conn_, x_.intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    bool HasOwner(xcb_atom_t selection) {
        TReply<xcb_get_selection_owner_reply_t> reply(
            x_.get_selection_owner_reply(conn_, x_.get_selection_owner(conn_, selection), nullptr));
        return reply && reply->owner != XCB_NONE;
    }

    // The selection converted to target, or nothing when the owner refuses,
    // does not answer in time or answers in pieces (INCR).
    std::optional<std::string> Convert(xcb_atom_t selection, xcb_atom_t target) {
        x_.convert_selection(conn_, window_, selection, target, property_, XCB_CURRENT_TIME);
        x_.flush(conn_);
        if (!WaitForNotify()) return std::nullopt;
        TReply<xcb_get_property_reply_t> reply(x_.get_property_reply(
            conn_, x_.get_property(conn_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->type == Atom("INCR") || reply->bytes_after != 0)
            return std::nullopt;
        const auto* data = static_cast<const char*>(x_.get_property_value(reply.get()));
        return std::string(data, size_t(x_.get_property_value_length(reply.get()))); // bytes, whatever the format
    }

private:
    bool WaitForNotify() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
        for (;;) {
            while (TReply<xcb_generic_event_t> event{x_.poll_for_event(conn_)}) {
                if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
                return notify->property != XCB_ATOM_NONE;
            }
            if (x_.connection_has_error(conn_)) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{x_.get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
    }

    const TXcb& x_;
    xcb_connection_t* conn_;
    xcb_window_t window_ = 0;
    xcb_atom_t property_ = XCB_ATOM_NONE;
};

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

std::optional<std::vector<std::filesystem::path>> ReadClipboardFileList() noexcept {
    try {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return std::nullopt;
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const bool waylandSession = wayland != nullptr && *wayland != '\0';

        const TXcb* xcb = Xcb();
        if (xcb == nullptr) return std::nullopt;
        TConnection x(*xcb);
        if (!x.Open()) return std::nullopt;
        const xcb_atom_t clipboard = x.Atom("CLIPBOARD");
        if (clipboard == XCB_ATOM_NONE) return std::nullopt;
        if (!x.HasOwner(clipboard)) {
            if (waylandSession) return std::nullopt;
            return std::vector<std::filesystem::path>{};
        }
        const std::optional<std::string> targets = x.Convert(clipboard, x.Atom("TARGETS"));
        if (!targets) return std::nullopt;
        std::vector<xcb_atom_t> offered(targets->size() / sizeof(xcb_atom_t));
        std::memcpy(offered.data(), targets->data(), offered.size() * sizeof(xcb_atom_t));

        // Both lists count: protecting a file twice costs nothing.
        std::vector<std::filesystem::path> files;
        for (const auto& [name, gnome] : {std::pair{"x-special/gnome-copied-files", true},
                                          std::pair{"text/uri-list", false}}) {
            const xcb_atom_t format = x.Atom(name);
            if (format == XCB_ATOM_NONE || std::find(offered.begin(), offered.end(), format) == offered.end())
                continue;
            const std::optional<std::string> text = x.Convert(clipboard, format);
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
