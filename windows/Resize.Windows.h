#pragma once
// The links to the desktop: showing a folder in the file manager, dragging the
// finished copies out of the window, and the file managers' context-menu verb.
// All of them run on the user-interface thread, and none waits there for
// another program.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QImage;
class QObject;

namespace pm {

// The verdict of a hand-off to another program (file manager, mail program),
// which arrives after the call that started it.
struct THandOffReport {
    enum TOutcome {
        hoDone,      // the program took it
        hoWaiting,   // the program was started and has not answered within its time
        hoCancelled, // the user cancelled in the program
        hoFailed,    // Error says why
    };
    TOutcome Outcome = hoDone;
    std::string Error; // hoFailed: the complete message for the user
    bool Late = false; // the final verdict after an earlier hoWaiting
};
// Runs on the user-interface thread, never inside the call that started the
// hand-off, never after that call's context is destroyed; it must not throw.
using THandOffReply = std::function<void(const THandOffReport& report)>;

// Opens the folder in the file manager, without selecting anything in it:
// the desktop's FileManager1 service first, xdg-open where it does not
// answer. Throws pm::Error("Ordner kann nicht geöffnet werden: " + folder) at
// once when the folder does not exist; otherwise returns at once, and reply
// gets hoDone when FileManager1 answered or xdg-open ended with status 0,
// hoWaiting while xdg-open still runs after the launcher's hand-over time
// (then, late, hoDone or hoFailed when it ends), and hoFailed with that
// message when neither worked.
void OpenFolder(const std::filesystem::path& folder, QObject* context, THandOffReply reply);

// Runs a modal drag of the files (as file:// URLs, copy only) and returns when
// it has ended; the outcome is not reported. source must not be null: it is the
// widget the drag starts from. The drag shows thumbnail (may be null) and the
// number of files.
void DragFilesOut(QObject* source, const std::vector<std::filesystem::path>& files, const QImage& thumbnail);

// True when the application entry of the verb exists in the user's data folder.
bool IsContextMenuRegistered();

// Adds (true) or removes (false) the verb for the running program. Throws
// pm::Error with "Kontextmenü nicht beschreibbar.", "Dateimanager-Befehl fehlt." or
// "Kontextmenü nicht entfernbar.". The desktop's caches are brought up to
// date afterwards without waiting, as the window's thread needs; a command
// line passes waitForCaches, so that they are current when it exits.
void RegisterContextMenu(bool add, bool waitForCaches = false);

} // namespace pm
