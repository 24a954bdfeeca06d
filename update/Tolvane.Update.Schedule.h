#pragma once
// The entry into the updater for the program: decides whether an automatic
// check is due, lets only one check run at a time, runs it in the background
// and acts on its result on the user-interface thread (update dialog,
// messages, new schedule, ending the program after the installer started).
// The desktop side comes in through TUpdateCheckHost, so this stays free of
// any toolkit.
#include "platform/UpdateState.h"
#include "update/Tolvane.Update.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pm {

// 1 from the start of a check until its result has been handled; set only
// by compare-exchange from 0, cleared by exchange.
extern std::atomic<int32_t> UpdateCheckRunning;

enum TUpdateMessageKind : int32_t { umkInformation, umkWarning, umkError };

class TUpdateCheckHost {
public:
    virtual ~TUpdateCheckHost() = default;
    // Runs task on a pool thread; task never throws.
    virtual void RunInBackground(std::function<void()> task) = 0;
    // Queues call onto the user-interface thread without waiting for it.
    virtual void QueueOnUiThread(std::function<void()> call) = 0;
    // A modal box with an OK button.
    virtual void ShowMessage(TUpdateMessageKind kind, const std::string& caption, const std::string& text) = 0;
    // The modal update dialog; true when the installer was started.
    virtual bool ShowUpdateDialog(TTolvaneUpdater& updater, const TUpdateInfo& info, bool& pauseAutomaticChecks) = 0;
    // Opens an address in the browser; false for an empty one.
    virtual bool OpenUrl(const std::string& url) = 0;
    // Asks the application to end normally (after the installer started).
    virtual void Terminate() = 0;

    // Seconds since 1970-01-01 UTC.
    virtual int64_t NowUnixUtc();
    // Runs on the pool thread; may throw when the updater can't be made.
    virtual std::unique_ptr<TTolvaneUpdater> CreateUpdater(const TUpdateConfig& config);
    // Runs on the pool thread.
    virtual TUpdateCheckResult CheckForUpdate(TTolvaneUpdater& updater, TUpdateInfo& info, std::string& errorText);
};

inline constexpr int64_t kCheckIntervalSeconds = 604800; // 7 days after a check
inline constexpr int64_t kRetrySeconds = 86400;          // 1 day after a failure
inline constexpr int64_t kUserPauseSeconds = 1209600;    // 14 days of the user's pause

// Each step changes state as its name says and saves all three values.
void ScheduleAfterSuccess(const std::string& appId, TUpdateRegistryState& state, int64_t now);
void ScheduleAfterError(const std::string& appId, TUpdateRegistryState& state, int64_t now);
void ScheduleUserPause(const std::string& appId, TUpdateRegistryState& state, int64_t now);
void ClearSchedule(const std::string& appId, TUpdateRegistryState& state);

// An empty currentVersion takes ExeVersionText, an empty productName
// DefaultProductName; SilentErrors only for an automatic check.
TUpdateConfig BuildUpdateConfig(const std::string& appId, const std::string& informationUrl,
                                const std::string& currentVersion, const std::string& productName, bool openNews,
                                bool showNoUpdateMessage, bool showErrors, bool automaticCheck,
                                const TUpdateRegistryState& state);

// On the user-interface thread; returns at once, before any network access.
void RunUpdateCheck(TUpdateCheckHost& host, const std::string& appId, const std::string& informationUrl,
                    const std::string& currentVersion, const std::string& productName, bool openNews,
                    bool showNoUpdateMessage, bool showErrors, bool automaticCheck);
void RunManualUpdateCheck(TUpdateCheckHost& host, const std::string& appId, const std::string& informationUrl,
                          const std::string& currentVersion, const std::string& productName, bool openNews,
                          bool showNoUpdateMessage, bool showErrors);
void RunAutomaticUpdateCheck(TUpdateCheckHost& host, const std::string& appId, const std::string& informationUrl,
                             const std::string& currentVersion, const std::string& productName, bool openNews,
                             bool showErrors);

// On the user-interface thread, with the outcome of one check; updates and
// saves state.
void HandleCheckResult(TUpdateCheckHost& host, TTolvaneUpdater& updater, const TUpdateConfig& config,
                       TUpdateRegistryState& state, const TUpdateInfo& info, TUpdateCheckResult result,
                       const std::string& errorText);

} // namespace pm
