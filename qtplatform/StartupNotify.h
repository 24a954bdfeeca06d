#pragma once
// The launcher's startup notification on X11. A launcher that starts an
// application entry with StartupNotify=true shows a busy cursor until the
// started program maps a window or says it is done. Qt completes it for its
// own first window; a start that hands its files on and ends without a window
// has to complete it itself, or the cursor stays busy until the launcher's
// time-out.
#include <cstdint>
#include <optional>
#include <string>

namespace pm::platform {

// Sends "remove: ID=<startupId>" to the X display the application runs on.
// Does nothing for an empty id or when the application does not run on X11.
// Never throws.
void CompleteStartupNotification(const std::string& startupId) noexcept;

// The time of the user's action that a startup id carries ("..._TIME<n>").
std::optional<uint32_t> StartupTime(const std::string& startupId);

// Asks an X11 window manager to activate the window because of the user's
// launch, with the launch time from the startup id of the start that handed
// its files over: window managers that prevent focus stealing weigh a request
// by that time, and the running instance has no newer user action to offer.
// Does nothing off X11 or without a time in the id. Never throws.
void ActivateForStartup(uintptr_t window, const std::string& startupId) noexcept;

} // namespace pm::platform
