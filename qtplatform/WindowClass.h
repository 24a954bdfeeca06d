#pragma once
// The X11 window class of the program's windows. Docks and task bars find a
// window's application entry (name, icon, launcher) by the class part of
// WM_CLASS; Qt puts the application's display name there, which matches no
// entry.
#include <string>

namespace pm::platform {

// From now on every window the application creates on X11 carries this class
// (the instance part stays the program's file name). Does nothing on other
// platforms. Call it once, after the application object exists.
void UseWindowClass(const std::string& windowClass);

} // namespace pm::platform
