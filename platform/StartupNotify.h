#pragma once
// The launcher's startup notification on X11. A launcher that starts an
// application entry with StartupNotify=true shows a busy cursor until the
// started program maps a window or says it is done. Qt completes it for its
// own first window; a start that hands its files on and ends without a window
// has to complete it itself, or the cursor stays busy until the launcher's
// time-out.
#include <string>

namespace pm::platform {

// Sends "remove: ID=<startupId>" to the X display the application runs on.
// Does nothing for an empty id or when the application does not run on X11.
// Never throws.
void CompleteStartupNotification(const std::string& startupId) noexcept;

} // namespace pm::platform
