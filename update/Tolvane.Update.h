#pragma once
// The updater: asks the update server for newer builds, downloads and
// verifies the installer, and starts it. Its public operations never raise;
// every failure comes back as a result plus a German text.
#include "update/Tolvane.Http.h"
#include "update/Tolvane.UpdateInfo.h"
#include "update/Tolvane.Version.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pm {

class TLauncher;

enum TUpdateCheckResult : int32_t { ucrUpdateAvailable, ucrUpToDate, ucrNetworkError, ucrInvalidInfo };
enum TUpdateDownloadResult : int32_t { udrSuccess, udrCancelled, udrError };

struct TUpdateProgress {
    int64_t BytesDownloaded = 0;
    int64_t TotalBytes = 0;     // 0 = unknown
    int32_t Percent = -1;       // rounded half to even; -1 when TotalBytes <= 0
    int64_t BytesPerSecond = 0; // 0 while no millisecond has passed
};

// The report for count bytes of total after elapsedMs milliseconds.
TUpdateProgress MakeUpdateProgress(int64_t count, int64_t total, uint64_t elapsedMs);

using TUpdateProgressEvent = std::function<void(const TUpdateProgress&)>;

// "Tolvane/Update/<appId>" below the user's cache base ($XDG_CACHE_HOME when
// absolute, else ~/.cache): per user, so no other user can block or swap a
// download. Empty when the environment names no base.
std::filesystem::path DefaultDownloadFolder(const std::string& appId);

// What this platform's updates are: the desktop's software installer opens a
// Debian package; any other file is refused before it is fetched.
inline constexpr std::string_view kInstallerSuffix = ".deb";

// A download without a Size in its information may not exceed this.
inline constexpr int64_t kMaxDownloadBytes = int64_t(1) << 30;

// Ends every transfer of every updater in this process within about a second
// and refuses new ones: the program is shutting down. A download ended so
// counts as cancelled.
void AbortUpdateTransfers() noexcept;
// Undoes AbortUpdateTransfers (tests).
void AllowUpdateTransfers() noexcept;
bool UpdateTransfersAborted() noexcept;

// The installer's command-line parameters as separate arguments: split at
// blanks outside double quotes; the quotes themselves are dropped.
std::vector<std::string> SplitParameters(std::string_view parameters);

class TTolvaneUpdater {
public:
    // launcher starts the installer; null = the desktop's default handler.
    // It must outlive the updater.
    explicit TTolvaneUpdater(const TUpdateConfig& config, TLauncher* launcher = nullptr);
    virtual ~TTolvaneUpdater();
    TTolvaneUpdater(const TTolvaneUpdater&) = delete;
    TTolvaneUpdater& operator=(const TTolvaneUpdater&) = delete;

    const TUpdateConfig& Config() const noexcept { return FConfig; }

    TUpdateCheckResult CheckForUpdate(TUpdateInfo& info, std::string& errorText);

    // Downloads the installer of info into destinationFolder (trimmed; empty =
    // DefaultDownloadFolder, which, also when named, must be private to this
    // user from "Tolvane" down) and verifies its SHA-256. A body larger than
    // info.Size (kMaxDownloadBytes when that is 0) is refused. On success
    // localFileName is the installer's full path.
    TUpdateDownloadResult DownloadUpdate(const TUpdateInfo& info, const std::string& destinationFolder,
                                         std::string& localFileName, std::string& errorText);
    // Any thread, any time; affects only a download that is running.
    void Cancel() noexcept;
    // Opens fileName with the launcher; parameters, when not empty, go as
    // separate arguments (SplitParameters), never through a shell. The Linux
    // launcher drops them (see TLauncher::Open).
    bool StartInstaller(const std::string& fileName, const std::string& parameters, std::string& errorText);

    // Set before DownloadUpdate and cleared after it; called on the download's thread.
    const TUpdateProgressEvent& OnProgress() const noexcept { return FOnProgress; }
    void SetOnProgress(TUpdateProgressEvent event) { FOnProgress = std::move(event); }

    // The client's settings, e.g. shorter time-outs for a test.
    THttpSettings& HttpSettings() noexcept { return FHttp->Settings(); }

private:
    void ConfigureHttp();
    // One GET of an https address through ApplyProxy; throws for other
    // schemes and for client, proxy and status failures.
    void HttpGet(const std::string& url, const THttpSink& sink);
    bool HttpReceiveData(int64_t contentLength, int64_t received);
    void ReportProgress(int64_t count, bool force);
    bool CancelRequested() const noexcept;
    void DownloadInto(const std::string& url, const std::filesystem::path& part,
                      const std::filesystem::path& installer, const TUpdateInfo& info);

    TUpdateConfig FConfig;
    std::unique_ptr<THttpClient> FHttp;
    TLauncher* FLauncher;
    TUpdateProgressEvent FOnProgress;
    bool FDownloadActive = false;
    int64_t FTotalBytes = 0;
    uint64_t FStartTick = 0;
    uint64_t FLastProgressTick = 0;
    int64_t FMaxBytes = kMaxDownloadBytes;
    std::atomic<int32_t> FCancelRequested{0};
};

} // namespace pm
