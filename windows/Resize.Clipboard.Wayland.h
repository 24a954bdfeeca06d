#pragma once
// The clipboard of a Wayland desktop, spoken directly on the toolkit's own
// connection with a data device, a keyboard and data sources of our own.
//
// Qt's Wayland plugin is not enough for two reasons. It claims the clipboard
// with the serial of the last pointer or key event; a window that only got
// keyboard focus (a start from the file manager, the pointer elsewhere) has
// none newer than the current selection's, and compositors ignore or cancel
// such a claim while Qt goes on believing it owns the clipboard. And it
// reports every announcement of the selection as a change, also the one a
// compositor sends each time the window gains keyboard focus.
//
// All of it runs on the user-interface thread: the objects live on the
// connection's default queue, which Qt dispatches there.
#include <QMimeData>

#include <cstdint>
#include <functional>
#include <memory>

namespace pm::clipboard::wayland {

// Starts following keyboard focus and the selection. Does nothing off
// Wayland or when the compositor offers no seat or data device manager.
// Call it before the first window is shown: the focus of a window shown
// earlier is only learnt at its next focus change.
void Start();

// True when Start() succeeded; the functions below are meaningful only then.
bool Active();

// Raised by every real change of the selection: a new selection of another
// program and each of our own accepted writes. An announcement whose content
// equals the last one seen (the selection sent again when the window gains
// focus) is no change. A program without focus cannot see the clipboard, so
// a reading taken then means "as of the next announcement": another
// program's selection that first arrives with it counts as older than the
// reading (the user copied something, then chose the file manager's verb).
uint32_t Sequence();

// True while one of our surfaces has keyboard focus, with its serial.
bool Focused();

// Runs an event loop until a surface of ours has keyboard focus or timeoutMs
// have passed; true when focused.
bool WaitForFocus(int timeoutMs);

// Offers the content as the selection with the serial of the keyboard focus,
// then makes one round trip and checks that the compositor announces our own
// offer back as the selection. True when it does; otherwise the content is
// dropped and whatever was on the clipboard before stays there (ours too).
// Needs keyboard focus: false at once without it.
bool Offer(std::unique_ptr<QMimeData> content);

// Our content while the compositor still has it as the selection, else null.
const QMimeData* Ours();

// Another program's selection as content whose data is read from its owner
// when asked for: the pipe is read by its readiness while an event loop runs
// (user input held back), until the owner closes it, the limit of
// kMaxForeignBytes, kForeignStallMs without a byte or kForeignMs in all; an
// owner that stops sending gives what arrived by then, an owner that sends
// more than the limit nothing. Null when the selection is ours, the
// toolkit's own or none has been announced.
const QMimeData* Foreign();

// Called after each announcement of the selection and after ours was taken.
void OnChange(std::function<void()> handler);

} // namespace pm::clipboard::wayland
