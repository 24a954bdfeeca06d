#include "update/Tolvane.Update.h"
#include "base/Translate.h"

#include "base/Text.h"
#include "platform/Launcher.h"
#include "update/Tolvane.DownloadFiles.h"
#include "update/Tolvane.Sha256.h"

#include <chrono>
#include <optional>

namespace pm {
namespace {

// Without a size in the update information: far above any package of this
// program, so that the deadline only ends a transfer that has all but stopped.
constexpr int64_t kAssumedDownloadBytes = int64_t(256) << 20;

constexpr const char* kNotAPackageMessage = TrNoop("Die heruntergeladene Datei ist kein Debian-Paket.");

uint64_t TickMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

} // namespace

void TTolvaneUpdater::Cancel() noexcept { FCancelRequested.exchange(1); }

bool TTolvaneUpdater::CancelRequested() const noexcept { return FCancelRequested.load() == 1; }

bool TTolvaneUpdater::HttpReceiveData(int64_t contentLength, int64_t received) {
    if (!FDownloadActive) return true;
    // Told with the first piece of the body, so an announced size that is too
    // large ends the transfer before more than that piece is on the disk.
    if (contentLength > FMaxBytes || received > FMaxBytes)
        throw Error(Tr("Die Datei ist größer als erlaubt (") + std::to_string(FMaxBytes) + Tr(" Bytes)."),
                    "announced " + std::to_string(contentLength) + ", received " + std::to_string(received));
    FTotalBytes = contentLength > 0 ? contentLength : 0;
    if (CancelRequested()) return false;
    ReportProgress(received, false);
    return true;
}

void TTolvaneUpdater::ReportProgress(int64_t count, bool force) {
    if (!FOnProgress) return;
    const uint64_t now = TickMs();
    if (!force && FLastProgressTick != 0 && now - FLastProgressTick < 100) return;
    FLastProgressTick = now;
    FOnProgress(MakeUpdateProgress(count, FTotalBytes, now - FStartTick));
}

void TTolvaneUpdater::DownloadInto(const std::string& url, const std::filesystem::path& part,
                                   const std::filesystem::path& installer, const TUpdateInfo& info) {
    std::optional<TPartFile> file;
    file.emplace(part);
    // A deadline derived from the size the information gives, or, without
    // one, from a size well above any package of this program.
    THttpSettings& http = FHttp->Settings();
    http.DeadlineBytes = info.Size > 0 ? info.Size : kAssumedDownloadBytes;
    struct TNoDeadlineAfter {
        THttpSettings& s;
        ~TNoDeadlineAfter() { s.DeadlineBytes = 0; }
    } noDeadlineAfter{http};
    HttpGet(url, [&file](const char* data, size_t size) { file->Write(data, size); });
    if (CancelRequested()) throw Cancelled();
    const int64_t size = file->Size();
    if (size == 0) throw Error(Tr("Die heruntergeladene Datei ist leer."));
    file->SyncAndClose();

    const std::string expected = TrimText(info.SHA256);
    if (expected.empty())
        throw Error(Tr("Die Integritätsprüfung der heruntergeladenen Datei ist fehlgeschlagen: "
                    "Die Updateinformation enthält keine SHA-256-Prüfsumme."));
    const std::string actual = Sha256HexOfFile(part);
    if (!SameTextAscii(actual, expected))
        throw Error(Tr("Die Integritätsprüfung der heruntergeladenen Datei ist fehlgeschlagen: "
                    "Die SHA-256-Prüfsumme stimmt nicht mit der Updateinformation überein."),
                    "expected " + expected + ", got " + actual);
    if (!IsDebianPackage(part)) throw Error(Tr(kNotAPackageMessage), "no ar archive with debian-binary first");
    MoveIntoPlace(part, installer);
    if (FTotalBytes == 0) FTotalBytes = size;
    ReportProgress(FTotalBytes, true);
}

TUpdateDownloadResult TTolvaneUpdater::DownloadUpdate(const TUpdateInfo& info, const std::string& destinationFolder,
                                                      std::string& localFileName, std::string& errorText) {
    localFileName.clear();
    errorText.clear();
    std::filesystem::path part;
    TUpdateDownloadResult result = udrError;
    try {
        const std::string name = InstallerFileName(info.FileName);
        const bool isPackage = name.size() > kInstallerSuffix.size() &&
                               SameTextAscii(std::string_view(name).substr(name.size() - kInstallerSuffix.size()),
                                             kInstallerSuffix);
        if (!isPackage) {
            errorText = Tr("Ungültiger Dateiname für das Update.");
            return udrError;
        }
        const std::string url = TrimText(info.DownloadUrl);
        if (url.empty()) {
            errorText = Tr("Download-URL fehlt.");
            return udrError;
        }
        std::filesystem::path folder;
        try {
            const std::string given = TrimText(destinationFolder);
            const std::filesystem::path standard = DefaultDownloadFolder(FConfig.AppId);
            // The dialog passes the standard folder by name; it gets the same
            // checks as an empty name.
            const auto asFolder = [](const std::filesystem::path& p) { return (p / "").lexically_normal(); };
            if (given.empty() || (!standard.empty() && asFolder(given) == asFolder(standard))) {
                if (standard.empty())
                    throw Error(Tr("Der Ordner für das Update konnte nicht angelegt werden. "
                                "Weder XDG_CACHE_HOME noch HOME ist gesetzt."));
                folder = standard;
                // From "Tolvane" down, below the user's cache base.
                PrepareDownloadFolder(folder, folder.parent_path().parent_path());
            } else {
                folder = given;
                PrepareDownloadFolder(folder, {});
            }
        } catch (const std::exception& e) {
            errorText = e.what();
            return udrError;
        }
        const std::filesystem::path installer = folder / name;
        part = folder / (name + ".part");
        std::error_code ignored;
        std::filesystem::remove(part, ignored);

        FCancelRequested.exchange(0);
        FDownloadActive = true;
        FTotalBytes = 0;
        FStartTick = TickMs();
        FLastProgressTick = 0;
        FMaxBytes = info.Size > 0 ? info.Size : kMaxDownloadBytes;
        try {
            DownloadInto(url, part, installer, info);
            result = udrSuccess;
            localFileName = installer.string();
        } catch (const std::exception& e) {
            if (dynamic_cast<const Cancelled*>(&e) || CancelRequested() || UpdateTransfersAborted()) {
                errorText = Tr("Der Download wurde abgebrochen.");
                result = udrCancelled;
            } else {
                errorText = Tr("HTTP-Download: ") + FailureText(e);
            }
        }
    } catch (const std::exception& e) {
        errorText = Tr("HTTP-Download: ") + FailureText(e);
    } catch (...) {
        errorText = std::string(Tr("HTTP-Download: ")) + Tr("Unbekannter Fehler.");
    }
    FDownloadActive = false;
    if (result != udrSuccess) {
        localFileName.clear();
        if (!part.empty()) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
        }
    }
    return result;
}

bool TTolvaneUpdater::StartInstaller(const std::string& fileName, const std::string& parameters,
                                     std::string& errorText) {
    errorText.clear();
    try {
        std::error_code ec;
        if (fileName.empty() || !std::filesystem::is_regular_file(fileName, ec)) {
            errorText = Tr("Die heruntergeladene Setupdatei wurde nicht gefunden.");
            return false;
        }
        if (!IsDebianPackage(fileName)) {
            errorText = Tr(kNotAPackageMessage);
            return false;
        }
        TLauncher& launcher = FLauncher ? *FLauncher : DefaultLauncher();
        return launcher.Open(fileName, SplitParameters(parameters), errorText);
    } catch (const std::exception& e) {
        errorText = e.what();
    }
    return false;
}

} // namespace pm
