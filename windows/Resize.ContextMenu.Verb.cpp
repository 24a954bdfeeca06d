// The verb for the running program in the current user's data and config folders.
#include "platform/Process.h"
#include "windows/Resize.ContextMenu.h"
#include "windows/Resize.Windows.h"

namespace pm {

bool IsContextMenuRegistered() { return IsContextMenuRegisteredIn(MenuPlacesFromEnvironment()); }

bool IsContextMenuInstalledSystemWide() { return IsInstalledSystemWide(MenuPlacesFromEnvironment()); }

// The path is read at every call, so registering again after the program file
// has moved rewrites every entry with the new place.
void RegisterContextMenu(bool add, bool waitForCaches) {
    TMenuPlaces places = MenuPlacesFromEnvironment();
    places.Refresh = waitForCaches ? TCacheRefresh::crWait : TCacheRefresh::crInBackground;
    RegisterContextMenuIn(places, add ? platform::ExecutablePath() : std::filesystem::path(), add);
}

// A start is not the place to report a file that could not be written: the
// user can still tick the settings box, which does.
void OfferThunarActionOnce() {
    try {
        OfferThunarActionOnceIn(MenuPlacesFromEnvironment(), platform::ExecutablePath());
    } catch (const std::exception&) {
    }
}

} // namespace pm
