#include "update/Tolvane.Update.Schedule.h"
#include "base/Translate.h"

#include "base/Text.h"

#include <chrono>

namespace pm {

std::atomic<int32_t> UpdateCheckRunning{0};

namespace {

constexpr const char* kCheckFailedText =
    TrNoop("Die Updateprüfung konnte nicht durchgeführt werden.\r\n\r\nBitte versuchen Sie es später erneut.");

// Everything one check carries from the user-interface thread to the pool
// thread and back.
struct TCheckRun {
    TUpdateCheckHost& Host;
    TUpdateConfig Config;
    TUpdateRegistryState State;
    std::unique_ptr<TTolvaneUpdater> Updater;
    TUpdateInfo Info;
    TUpdateCheckResult Result = ucrNetworkError;
    std::string ErrorText;
};

// Ends a check on the user-interface thread, also when handling it failed.
struct TCheckEnd {
    TCheckRun& Run;
    ~TCheckEnd() {
        Run.Updater.reset();
        UpdateCheckRunning.exchange(0);
    }
};

bool ShowsErrors(const TUpdateConfig& config) { return config.ShowErrors && !config.SilentErrors; }

void CheckInBackground(const std::shared_ptr<TCheckRun>& run) noexcept {
    try {
        bool made = false;
        try {
            run->Updater = run->Host.CreateUpdater(run->Config);
            made = true;
            run->Result = run->Host.CheckForUpdate(*run->Updater, run->Info, run->ErrorText);
        } catch (...) {
            // An updater that can't be made (or a check that raised anyway)
            // ends like a check that could not be run at all.
            run->Updater.reset();
            made = false;
        }
        if (made) {
            run->Host.QueueOnUiThread([run] {
                const TCheckEnd end{*run};
                HandleCheckResult(run->Host, *run->Updater, run->Config, run->State, run->Info, run->Result,
                                  run->ErrorText);
            });
        } else {
            run->Host.QueueOnUiThread([run] {
                const TCheckEnd end{*run};
                ScheduleAfterError(run->Config.AppId, run->State, run->Host.NowUnixUtc());
                if (ShowsErrors(run->Config))
                    run->Host.ShowMessage(umkWarning, run->Config.ProductName, Tr(kCheckFailedText));
            });
        }
    } catch (...) {
        // Nothing could be queued: no handler will ever clear the flag, so
        // clear it here, or no check could run again in this process.
        UpdateCheckRunning.exchange(0);
    }
}

} // namespace

int64_t TUpdateCheckHost::NowUnixUtc() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<TTolvaneUpdater> TUpdateCheckHost::CreateUpdater(const TUpdateConfig& config) {
    return std::make_unique<TTolvaneUpdater>(config);
}

TUpdateCheckResult TUpdateCheckHost::CheckForUpdate(TTolvaneUpdater& updater, TUpdateInfo& info,
                                                    std::string& errorText) {
    return updater.CheckForUpdate(info, errorText);
}

void ScheduleAfterSuccess(const std::string& appId, TUpdateRegistryState& state, int64_t now) {
    state.NextCheckUtc = now + kCheckIntervalSeconds;
    state.UserPauseUntilUtc = 0;
    state.SilentErrors = false;
    SaveUpdateRegistryState(appId, state);
}

void ScheduleAfterError(const std::string& appId, TUpdateRegistryState& state, int64_t now) {
    state.NextCheckUtc = now + kRetrySeconds;
    state.SilentErrors = true;
    SaveUpdateRegistryState(appId, state);
}

void ScheduleUserPause(const std::string& appId, TUpdateRegistryState& state, int64_t now) {
    state.NextCheckUtc = now + kUserPauseSeconds;
    state.UserPauseUntilUtc = now + kUserPauseSeconds;
    state.SilentErrors = true;
    SaveUpdateRegistryState(appId, state);
}

void ClearSchedule(const std::string& appId, TUpdateRegistryState& state) {
    state = {};
    SaveUpdateRegistryState(appId, state);
}

TUpdateConfig BuildUpdateConfig(const std::string& appId, const std::string& informationUrl,
                                const std::string& currentVersion, const std::string& productName, bool openNews,
                                bool showNoUpdateMessage, bool showErrors, bool automaticCheck,
                                const TUpdateRegistryState& state) {
    TUpdateConfig config;
    config.AppId = appId;
    config.InformationUrl = informationUrl;
    config.CurrentVersion = TrimText(currentVersion);
    if (config.CurrentVersion.empty()) config.CurrentVersion = ExeVersionText();
    config.CurrentBuild = VersionToBuild(config.CurrentVersion);
    config.ProductName = TrimText(productName);
    if (config.ProductName.empty()) config.ProductName = DefaultProductName();
    config.ShowNoUpdateMessage = showNoUpdateMessage;
    config.ShowErrors = showErrors;
    config.OpenNews = openNews;
    config.AutomaticCheck = automaticCheck;
    config.SilentErrors = automaticCheck && state.SilentErrors;
    return config;
}

void RunUpdateCheck(TUpdateCheckHost& host, const std::string& appId, const std::string& informationUrl,
                    const std::string& currentVersion, const std::string& productName, bool openNews,
                    bool showNoUpdateMessage, bool showErrors, bool automaticCheck) {
    const TUpdateRegistryState state = LoadUpdateRegistryState(appId);
    if (automaticCheck) {
        const int64_t now = host.NowUnixUtc();
        if (state.UserPauseUntilUtc > 0 && state.UserPauseUntilUtc > now) return;
        if (state.NextCheckUtc > 0 && state.NextCheckUtc > now) return;
    }
    int32_t idle = 0;
    if (!UpdateCheckRunning.compare_exchange_strong(idle, 1)) return;
    try {
        auto run = std::make_shared<TCheckRun>(TCheckRun{
            host,
            BuildUpdateConfig(appId, informationUrl, currentVersion, productName, openNews, showNoUpdateMessage,
                              showErrors, automaticCheck, state),
            state, nullptr, {}, ucrNetworkError, {}});
        host.RunInBackground([run] { CheckInBackground(run); });
    } catch (...) {
        UpdateCheckRunning.exchange(0);
        throw;
    }
}

void RunManualUpdateCheck(TUpdateCheckHost& host, const std::string& appId, const std::string& informationUrl,
                          const std::string& currentVersion, const std::string& productName, bool openNews,
                          bool showNoUpdateMessage, bool showErrors) {
    RunUpdateCheck(host, appId, informationUrl, currentVersion, productName, openNews, showNoUpdateMessage,
                   showErrors, false);
}

void RunAutomaticUpdateCheck(TUpdateCheckHost& host, const std::string& appId, const std::string& informationUrl,
                             const std::string& currentVersion, const std::string& productName, bool openNews,
                             bool showErrors) {
    RunUpdateCheck(host, appId, informationUrl, currentVersion, productName, openNews, false, showErrors, true);
}

void HandleCheckResult(TUpdateCheckHost& host, TTolvaneUpdater& updater, const TUpdateConfig& config,
                       TUpdateRegistryState& state, const TUpdateInfo& info, TUpdateCheckResult result,
                       const std::string& errorText) {
    if (config.OpenNews && !info.NewsUrl.empty()) host.OpenUrl(info.NewsUrl);
    const std::string& caption = config.ProductName;
    switch (result) {
    case ucrUpdateAvailable: {
        bool pause = false;
        if (host.ShowUpdateDialog(updater, info, pause)) {
            ScheduleAfterSuccess(config.AppId, state, host.NowUnixUtc());
            host.Terminate();
        } else if (pause) {
            ScheduleUserPause(config.AppId, state, host.NowUnixUtc());
        } else {
            ClearSchedule(config.AppId, state);
        }
        break;
    }
    case ucrUpToDate:
        ScheduleAfterSuccess(config.AppId, state, host.NowUnixUtc());
        if (config.ShowNoUpdateMessage)
            host.ShowMessage(umkInformation, caption,
                             config.ProductName + Tr(" ist bereits aktuell.\r\nInstallierte Version: ") +
                                 config.CurrentVersion);
        break;
    case ucrNetworkError:
        ScheduleAfterError(config.AppId, state, host.NowUnixUtc());
        if (ShowsErrors(config))
            host.ShowMessage(umkWarning, caption,
                             Tr("Die Updateprüfung konnte nicht durchgeführt werden.\r\n\r\n") + errorText);
        break;
    case ucrInvalidInfo:
        ScheduleAfterError(config.AppId, state, host.NowUnixUtc());
        if (ShowsErrors(config))
            host.ShowMessage(umkWarning, caption,
                             Tr("Die Updateinformationen konnten nicht verarbeitet werden.\r\n\r\nBitte versuchen Sie "
                             "es später erneut."));
        break;
    }
}

} // namespace pm
