#pragma once
// The clipboard in three places: pasting files or a picture into the window,
// placing finished copies on it, and telling the clean-up which files it holds.
// Everything is called on the user-interface thread of a QGuiApplication;
// only the readings of another program's X11 clipboard run on threads.
//
// On Linux the clipboard's content lives in the process that set it, so the
// copies are only pasteable while this process runs. At close the entry asks
// ClipboardHoldsOurCopies() and, when true, calls KeepClipboardUntilTaken()
// after the last window has gone (after QApplication::exec() returns). It must
// release the single-instance claim before that, or a later start would hand
// its files to a process that has no window any more.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Resize.Imaging.h"

class QObject;

namespace pm {

// Sources for a paste: the local files of the clipboard's file list in its
// order, unfiltered (x-special/gnome-copied-files first, else text/uri-list);
// without files one source holding a picture, the image/png bytes (1 byte to
// 512 MiB) or else any other picture Qt decodes written as a 24-bit BMP file.
// Throws "Leeres Bild in der Zwischenablage." when a picture is offered but
// yields nothing, and "Bitte ein Bild oder Bilddateien in die Zwischenablage
// kopieren." when there is neither a file nor a picture.
std::vector<TSourceImage> ReadClipboardSources();

// A paste's outcome: the sources, or the message ReadClipboardSources throws.
struct TPasteResult {
    std::vector<TSourceImage> Sources;
    std::string Error; // empty when Sources holds the paste
};
using TPasteReply = std::function<void(TPasteResult result)>;

// ReadClipboardSources without waiting for another program: reply gets the
// outcome later on context's thread (a queued call, never after context has
// gone). Another program's X11 clipboard is read on a thread of its own over
// a connection of its own, within the bounds of platform::TClipboardReader
// (an owner that does not answer counts as offering nothing); everything
// else (our own copies, Wayland, in-process clipboards) as before.
void ReadClipboardSourcesLater(QObject* context, TPasteReply reply);

// Places the copies on the clipboard as files (file URLs in list order as
// text/uri-list and x-special/gnome-copied-files, application/x-kde-
// cutselection "0", the paths as text), and as the forms of TCopyForms: the
// first copy's exact bytes as image/jpeg or image/png, and up to 10 JPEG or
// PNG copies of 32 MB in all inline in one text/html fragment. Those are
// read from the files when a reader asks (on X11 at once, on threads of
// their own). An empty list does nothing. Throws "Die Kopie fehlt: " + path, leaving the
// clipboard as it was, and "Zwischenablage belegt. Bitte erneut kopieren."
// when the desktop did not confirm that the clipboard now offers the copies.
// On Wayland that takes keyboard focus: the call waits up to 2 s for it (an
// automatic copy should activate the window first), then claims the
// clipboard with the focus's serial and checks that the compositor
// announces the claim back.
void WriteFilesToClipboard(const std::vector<std::filesystem::path>& files);

// The local files the clipboard holds as a file list (none for a clipboard
// without one), or nothing when a file list is offered but cannot be read:
// then nothing on disk may be assumed to be safe to delete.
std::optional<std::vector<std::filesystem::path>> ReadClipboardFiles();

// Runs CleanupCopies with days and the protected paths (may be null) plus the
// files on the clipboard; returns the number of copies removed. When the
// clipboard's files cannot be read, nothing is removed: days 0 (the user's
// command) throws "Zwischenablage belegt. Bitte später aufräumen.", any other
// age returns 0.
int32_t CleanupOutsideClipboard(int32_t days, const std::vector<std::filesystem::path>* protectedPaths);

// CleanupOutsideClipboard without waiting for another program: the
// clipboard's files are read as ReadClipboardSourcesLater reads, the clean-up
// then runs on context's thread and reply gets the number removed, or its
// message (then 0). Never called after context has gone.
using TCleanupReply = std::function<void(int32_t removed, const std::string& error)>;
void CleanupOutsideClipboardLater(int32_t days, std::vector<std::filesystem::path> protectedPaths, QObject* context,
                                  TCleanupReply reply);

// On Wayland, waits up to 2 s for keyboard focus (the window should have
// asked for it): only then does the clipboard's latest state reach the
// program. True at once elsewhere and when focused.
bool WaitForClipboardFocus();

// Starts following the clipboard's changes (and, on Wayland, the keyboard
// focus). Call it before the first window is shown; the other functions start
// it on first use too.
void WatchClipboard();

// Change counter of the clipboard: every change another program makes, and
// each of the program's own writes. On X11 every change the toolkit reports,
// even without focus. On Wayland the selection reaches a program only with
// keyboard focus and is announced anew each time it gains focus; there an
// announcement counts only when its content differs from the last one seen,
// and a reading taken without focus stands for what the next announcement
// shows (a selection made elsewhere before it cannot be told from one made
// just after). Only equality of two readings means anything.
uint32_t ClipboardSequence();

// True while the clipboard still holds what WriteFilesToClipboard put there
// and other programs can paste it from this process.
bool ClipboardHoldsOurCopies();

// Calls handler once, on this thread, when the clipboard no longer holds the
// copies of the last write (another program took it), never after context
// has gone. A later call with the same context replaces the handler.
void WhenCopiesLeaveClipboard(QObject* context, std::function<void()> handler);

// Runs the application's event loop until another program takes the
// clipboard or the application is told to quit; returns at once when
// ClipboardHoldsOurCopies() is false or a termination request has arrived.
// No window is needed for it.
void KeepClipboardUntilTaken();

} // namespace pm
