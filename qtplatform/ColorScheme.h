#pragma once
// The desktop's colour-scheme preference, from the XDG desktop portal's
// setting org.freedesktop.appearance color-scheme.
#include <cstdint>
#include <functional>

class QObject;

namespace pm::platform {

enum TColorScheme : uint32_t { csNoPreference = 0, csPreferDark = 1, csPreferLight = 2 };

// Asks the portal without waiting for it; calls changed on the window's thread
// with its answer and again whenever the user changes the preference, for as
// long as context lives. Without a portal (or a bus) nothing is called.
void WatchColorScheme(QObject* context, std::function<void(TColorScheme scheme)> changed);

} // namespace pm::platform
