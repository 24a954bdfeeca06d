#pragma once
// The program's icon, one SVG file compiled into the program. Qt draws it at
// every size through its SVG icon engine (a run-time plugin); the desktop gets
// the same bytes as a hicolor icon when the context-menu verb is registered.
#include <string>

class QIcon;

namespace pm {

// The icon's name in the freedesktop icon theme, as the entries' Icon keys name it.
inline constexpr char kIconName[] = "Tolvane.PhotoMinify9";

// The SVG file's bytes.
std::string ApplicationIconSvg();

// The icon for the windows; null when Qt lacks its SVG icon engine.
QIcon ApplicationIcon();

} // namespace pm
