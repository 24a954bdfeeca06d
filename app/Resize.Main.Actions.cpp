// The main window's ways of handing copies on, its clean-up command and its
// links out. Several of them wait for components that do not exist yet; each
// one below says what it is missing, so this file is the one place to finish.
#include "app/Resize.Main.h"

#include <exception>
#include <utility>

namespace pm {

// Missing: reading files and pictures from the clipboard. Until then the
// clipboard offers nothing and a paste queues nothing.
std::vector<TSourceImage> ReadClipboardSourcesPending() { return {}; }

void TPhotoMinify9Form::Share(TShareAction action, bool automatic) {
    if (FSharing) return;
    if (FFiles.empty() || FBatch) return;
    // Missing for automatic copies: the clipboard guard, which compares the
    // clipboard's change count with FBatchClipboardSeq. Missing after an
    // automatic success: minimising or closing as FOptions.After says.
    (void)automatic;
    FSharing = true;
    UpdateControls();
    try {
        switch (action) {
        case saFolder:
            FHooks.OpenFolder(FFolder);
            SetStatus(QString::fromUtf8("Ordner mit den Kopien geöffnet."));
            break;
        case saCopy: // missing: placing the copies on the clipboard as files
        case saMail: // missing: a new mail with the copies attached
            break;
        }
    } catch (const std::exception& error) {
        SetStatus(QString::fromUtf8(error.what()));
    } catch (...) {
        FSharing = false;
        UpdateControls();
        throw;
    }
    FSharing = false;
    UpdateControls();
}

// Missing: the clipboard's change count. A constant keeps every batch's
// automatic copy allowed.
uint32_t TPhotoMinify9Form::ClipboardSequence() const { return 0; }

// Missing: the settings dialog. Nothing is changed.
bool TPhotoMinify9Form::EditOptions() { return false; }

// Missing: the confirmation and the removal of unchanged temporary copies
// that are not on the clipboard.
void TPhotoMinify9Form::CleanupCommand() {}

void TPhotoMinify9Form::AutoCleanup() {
    FCleanupAt = FHooks.Now() + kCleanupIntervalMs;
    // Missing: removing old temporary copies outside FFiles, the pending
    // sources and the clipboard; an error goes to btnClear's tooltip.
}

// Missing: the update check, once per run.
void TPhotoMinify9Form::AutoCheck() {}

// Missing: the donation page's and the website's addresses.
void TPhotoMinify9Form::DonateClick() {}
void TPhotoMinify9Form::WebsiteClick() {}

} // namespace pm
