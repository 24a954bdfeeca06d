#pragma once
// Who holds the clipboard: the change counter, the last content this program
// set, and whether the desktop still lets it serve that content.
#include <QClipboard>
#include <QMimeData>

namespace pm::clipboard {

// The application's clipboard; starts the change counter on first use.
// Null without a QGuiApplication.
QClipboard* Clipboard();

// Hands the content to the clipboard, which takes ownership of it, and
// remembers it as this program's copies. True when the desktop confirmed that
// the clipboard now offers it; on Wayland that needs keyboard focus, which is
// waited for a short while.
bool SetOurContent(QMimeData* content);

// True when the clipboard still serves the content last set by SetOurContent.
bool OwnsOurContent();

// What the clipboard holds: our own content while we own it (never read back
// through the desktop, which would wait for ourselves), else the toolkit's
// view. Null without a QGuiApplication.
const QMimeData* Content();

// Offscreen and minimal platforms keep the clipboard inside the process and
// never report owning it; nothing outside can paste from them.
bool InProcessClipboard();

} // namespace pm::clipboard
