// The verb for the running program in the current user's data folder.
#include "platform/Process.h"
#include "windows/Resize.ContextMenu.h"
#include "windows/Resize.Windows.h"

namespace pm {

bool IsContextMenuRegistered() { return IsContextMenuRegisteredIn(DataHomeFolder()); }

// The path is read at every call, so registering again after the program file
// has moved rewrites every entry with the new place.
void RegisterContextMenu(bool add) {
    RegisterContextMenuIn(DataHomeFolder(), add ? platform::ExecutablePath() : std::filesystem::path(), add);
}

} // namespace pm
