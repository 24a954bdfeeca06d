#pragma once
// Qt's own connection to the X server, for the few things Qt does not do
// itself (startup notification, answers to drag data requests).
#include <xcb/xcb.h>

namespace pm::platform {

// Qt's connection while the application runs on X11, else null.
xcb_connection_t* QtX11Connection();

// The atom of name, or XCB_ATOM_NONE when the server cannot make it.
xcb_atom_t X11Atom(xcb_connection_t* connection, const char* name);

} // namespace pm::platform
