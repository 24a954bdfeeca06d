#pragma once
// The desktop side of the update schedule: Qt's shared thread pool for the
// check, queued calls onto the user-interface thread for its result, the
// update dialog and the message boxes. GUI code only.
#include "update/Tolvane.Update.Schedule.h"

namespace pm {

class TQtUpdateCheckHost : public TUpdateCheckHost {
public:
    void RunInBackground(std::function<void()> task) override;
    // Served by the application's event loop.
    void QueueOnUiThread(std::function<void()> call) override;
    // Through ShowUpdateMessage, owned by the active window.
    void ShowMessage(TUpdateMessageKind kind, const std::string& caption, const std::string& text) override;
    bool ShowUpdateDialog(TTolvaneUpdater& updater, const TUpdateInfo& info, bool& pauseAutomaticChecks) override;
    bool OpenUrl(const std::string& url) override;
    // QCoreApplication::quit: the windows are asked to close as at any end.
    void Terminate() override;
};

// The program's host; lives as long as the process.
TUpdateCheckHost& DesktopUpdateCheckHost();

} // namespace pm
