#include "update/Tolvane.Update.h"
#include "base/Translate.h"

#include "base/Text.h"
#include "platform/Folders.h"
#include "update/Tolvane.Proxy.h"

#include <cmath>

namespace pm {
namespace {

// The information file is a few hundred bytes; a server that sends more than
// this is broken or hostile, and the body is held in memory.
constexpr size_t kMaxInformationBytes = size_t(1) << 20;

std::atomic<bool> TransfersAborted{false};

// The information carries the installer's SHA-256, so whoever can change a
// plain answer on the way could swap installer and digest together and the
// check would pass. Both the information and the installer therefore come
// over https only; the client refuses redirects down to http, so the whole
// chain stays encrypted. A file proxy still sees only a CONNECT tunnel.
bool IsHttpsUrl(std::string_view url) {
    return url.size() >= 8 && SameTextAscii(url.substr(0, 8), "https://");
}

} // namespace

TUpdateProgress MakeUpdateProgress(int64_t count, int64_t total, uint64_t elapsedMs) {
    TUpdateProgress p;
    p.BytesDownloaded = count;
    p.TotalBytes = total;
    // nearbyint rounds in the default mode, to nearest with halves to even.
    p.Percent = total > 0 ? int32_t(std::nearbyint(double(count) / double(total) * 100.0)) : -1;
    p.BytesPerSecond = elapsedMs > 0 ? int64_t(double(count) * 1000.0 / double(elapsedMs)) : 0;
    return p;
}

std::filesystem::path DefaultDownloadFolder(const std::string& appId) {
    const std::filesystem::path base = platform::UserCacheBase();
    if (base.empty()) return {};
    return base / "Tolvane" / "Update" / appId;
}

void AbortUpdateTransfers() noexcept { TransfersAborted.store(true); }

void AllowUpdateTransfers() noexcept { TransfersAborted.store(false); }

bool UpdateTransfersAborted() noexcept { return TransfersAborted.load(); }

std::vector<std::string> SplitParameters(std::string_view parameters) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    for (const char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (any) args.push_back(std::move(current));
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(std::move(current));
    return args;
}

TTolvaneUpdater::TTolvaneUpdater(const TUpdateConfig& config, TLauncher* launcher)
    : FConfig(config), FHttp(std::make_unique<THttpClient>()), FLauncher(launcher) {
    ConfigureHttp();
}

TTolvaneUpdater::~TTolvaneUpdater() {
    FHttp->SetProgress(nullptr);
    FHttp->SetAbortCheck(nullptr);
}

void TTolvaneUpdater::ConfigureHttp() {
    THttpSettings& s = FHttp->Settings();
    s.MaxRedirects = 5;
    s.ConnectTimeoutMs = 15000;
    s.StallTimeoutMs = 60000;
    s.UserAgent = "TolvaneUpdate/" + FConfig.AppId;
    s.CaFile = FConfig.CaFile;
    FHttp->SetProgress([this](int64_t length, int64_t received) { return HttpReceiveData(length, received); });
    FHttp->SetAbortCheck([this] { return UpdateTransfersAborted() || (FDownloadActive && CancelRequested()); });
}

void TTolvaneUpdater::HttpGet(const std::string& url, const THttpSink& sink) {
    if (!IsHttpsUrl(url)) throw Error(Tr("Die Adresse muss mit https:// beginnen."), "refused: " + url);
    if (UpdateTransfersAborted()) throw Cancelled();
    const bool viaProxy =
        ApplyProxy(*FHttp, FConfig.ProxyIniFile.empty() ? ProxyIniFileName() : FConfig.ProxyIniFile);
    int32_t status = 0;
    try {
        status = FHttp->Get(url, sink);
    } catch (const THttpError& e) {
        if (!viaProxy) throw;
        throw Error(std::string(Tr("Der Abruf über den in Proxy.ini eingetragenen Proxy ist fehlgeschlagen. ")) +
                        e.what(),
                    e.Detail());
    }
    if (status == 407) throw Error(Tr("Der Proxy verlangt eine Anmeldung (HTTP 407)."));
    if (status != 200) throw Error(Tr("Der Server hat HTTP-Status ") + std::to_string(status) + Tr(" zurückgegeben."));
}

TUpdateCheckResult TTolvaneUpdater::CheckForUpdate(TUpdateInfo& info, std::string& errorText) {
    info = TUpdateInfo{};
    errorText.clear();
    try {
        if (TrimText(FConfig.AppId).empty()) {
            errorText = Tr("AppId ist nicht gesetzt.");
            return ucrInvalidInfo;
        }
        if (TrimText(FConfig.InformationUrl).empty()) {
            errorText = Tr("InformationUrl ist nicht gesetzt.");
            return ucrInvalidInfo;
        }
        FDownloadActive = false;
        std::string body;
        try {
            HttpGet(FConfig.InformationUrl, [&body](const char* data, size_t size) {
                if (body.size() + size > kMaxInformationBytes)
                    throw Error(Tr("Die Updateinformation ist größer als 1 MiB."));
                body.append(data, size);
            });
        } catch (const std::exception& e) {
            errorText = Tr("HTTP-Abruf: ") + FailureText(e);
            return ucrNetworkError;
        }
        if (body.empty()) {
            errorText = Tr("Der Updateserver hat keine Updateinformationen geliefert.");
            return ucrInvalidInfo;
        }
        try {
            if (!ParseUpdateInfo(body, FConfig, info, errorText)) return ucrInvalidInfo;
        } catch (const std::exception& e) {
            errorText = Tr("INI-Auswertung: ") + FailureText(e);
            return ucrInvalidInfo;
        }

        bool newer;
        if (!info.Version.empty() && !TrimText(FConfig.CurrentVersion).empty())
            newer = CompareVersions(info.Version, FConfig.CurrentVersion) > 0;
        else
            newer = FConfig.CurrentBuild > 0 && info.Build > FConfig.CurrentBuild;
        if (!newer) return ucrUpToDate;
        if (info.DownloadUrl.empty()) {
            errorText = Tr("Download-URL fehlt in der Updateinformation.");
            return ucrInvalidInfo;
        }
        if (info.FileName.empty()) {
            errorText = Tr("FileName fehlt in der Updateinformation.");
            return ucrInvalidInfo;
        }
        return ucrUpdateAvailable;
    } catch (const std::exception& e) {
        errorText = Tr("HTTP-Abruf: ") + FailureText(e);
    } catch (...) {
        errorText = std::string(Tr("HTTP-Abruf: ")) + Tr("Unbekannter Fehler.");
    }
    return ucrNetworkError;
}

} // namespace pm
