#pragma once
// The links to the desktop: showing a folder in the file manager, dragging the
// finished copies out of the window, and the file managers' context-menu verb.
// All of them run on the user-interface thread.
#include <filesystem>
#include <vector>

class QObject;

namespace pm {

// Opens the folder in the file manager, without selecting anything in it.
// Throws pm::Error("Ordner kann nicht geöffnet werden: " + folder) when the
// folder does not exist or neither the file manager's FileManager1 service
// answered nor xdg-open ended with status 0 (a handler that keeps running
// after the launcher's short wait counts as opened).
void OpenFolder(const std::filesystem::path& folder);

// Runs a modal drag of the files (as file:// URLs, copy only) and returns when
// it has ended; the outcome is not reported. source must not be null: it is the
// widget the drag starts from.
void DragFilesOut(QObject* source, const std::vector<std::filesystem::path>& files);

// True when the application entry of the verb exists in the user's data folder.
bool IsContextMenuRegistered();

// Adds (true) or removes (false) the verb for the running program. Throws
// pm::Error with "Kontextmenü nicht beschreibbar.", "Dateimanager-Befehl fehlt." or
// "Kontextmenü nicht entfernbar.".
void RegisterContextMenu(bool add);

} // namespace pm
