#include "qtplatform/StartupNotify.h"

#include "qtplatform/X11.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace pm::platform {

namespace {

// The root window of the screen the display name selects, as Qt chose it.
xcb_window_t RootWindow(xcb_connection_t* connection) {
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) != 0) std::free(host);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    xcb_window_t first = XCB_WINDOW_NONE;
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
        if (first == XCB_WINDOW_NONE) first = it.data->root;
        if (i == screen) return it.data->root;
    }
    return first;
}

// The value is quoted when it holds a blank, a quotation mark or a backslash.
std::string StartupRemoveMessage(const std::string& startupId) {
    const bool quote = startupId.find_first_of(" \"\\") != std::string::npos;
    std::string value;
    if (quote) value.push_back('"');
    for (const char c : startupId) {
        if (quote && (c == '"' || c == '\\')) value.push_back('\\');
        value.push_back(c);
    }
    if (quote) value.push_back('"');
    return "remove: ID=" + value;
}

} // namespace

void CompleteStartupNotification(const std::string& startupId) noexcept {
    if (startupId.empty()) return;
    try {
        xcb_connection_t* connection = QtX11Connection();
        if (connection == nullptr) return;
        const xcb_window_t root = RootWindow(connection);
        const xcb_atom_t begin = X11Atom(connection, "_NET_STARTUP_INFO_BEGIN");
        const xcb_atom_t more = X11Atom(connection, "_NET_STARTUP_INFO");
        if (root == XCB_WINDOW_NONE || begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return;

        // Receivers put a message together from its pieces by the window
        // field. A window of our own keeps the pieces apart from those of
        // other starts sending at the same moment (twenty hand-offs of one
        // selection), which a shared window such as the root would mix up.
        const xcb_window_t sender = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);

        // 20 bytes per event, the terminating NUL included; the rest of the
        // last piece stays zero.
        const std::string message = StartupRemoveMessage(startupId);
        const size_t length = message.size() + 1;
        for (size_t sent = 0; sent < length; sent += 20) {
            xcb_client_message_event_t event;
            std::memset(&event, 0, sizeof event);
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 8;
            event.window = sender;
            event.type = sent == 0 ? begin : more;
            std::memcpy(event.data.data8, message.c_str() + sent, std::min<size_t>(20, length - sent));
            xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
        }
        xcb_destroy_window(connection, sender);
        // The start ends right after this; a round trip makes sure the server
        // has taken every piece before the connection goes.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    } catch (...) {
        // A busy cursor that lingers until the launcher's time-out is all that is lost.
    }
}

std::optional<uint32_t> StartupTime(const std::string& startupId) {
    const size_t at = startupId.rfind("_TIME");
    if (at == std::string::npos) return std::nullopt;
    const char* first = startupId.data() + at + 5;
    const char* last = startupId.data() + startupId.size();
    uint32_t time = 0;
    const auto [end, error] = std::from_chars(first, last, time);
    if (error != std::errc() || end != last || time == 0) return std::nullopt;
    return time;
}

void ActivateForStartup(uintptr_t window, const std::string& startupId) noexcept {
    try {
        const std::optional<uint32_t> time = StartupTime(startupId);
        if (!time || window == 0) return;
        xcb_connection_t* connection = QtX11Connection();
        if (connection == nullptr) return;
        const xcb_window_t root = RootWindow(connection);
        const xcb_atom_t active = X11Atom(connection, "_NET_ACTIVE_WINDOW");
        if (root == XCB_WINDOW_NONE || active == XCB_ATOM_NONE) return;
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window);
        event.type = active;
        event.data.data32[0] = 1; // source: an application
        event.data.data32[1] = *time;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    } catch (...) {
        // The window stays where the window manager keeps it.
    }
}

} // namespace pm::platform
