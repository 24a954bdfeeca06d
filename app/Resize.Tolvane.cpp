#include "app/Resize.Tolvane.h"
#include "base/Translate.h"

#include "gui/Resize.Guard.h"
#include "base/Error.h"
#include "qtplatform/ChildProcessWatch.h"
#include "platform/Environment.h"
#include "platform/Launcher.h"
#include "updateui/Tolvane.Update.Schedule.Qt.h"
#include "update/Tolvane.Update.Schedule.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <optional>

// Empty unless the build names them (cmake/Addresses.cmake).
#ifndef PM_WEBSITE_URL
#define PM_WEBSITE_URL ""
#endif
#ifndef PM_DONATION_URL
#define PM_DONATION_URL ""
#endif
#ifndef PM_UPDATE_INFO_URL
#define PM_UPDATE_INFO_URL ""
#endif

namespace pm {
namespace {

constexpr const char* kAppId = "photoMinify";

std::optional<TServiceAddresses>& AddressOverride() {
    static std::optional<TServiceAddresses> addresses;
    return addresses;
}

std::string BrowserFailure(const std::string& address) {
    return Tr("Der Browser konnte den Link nicht öffnen.\r\n") + address;
}

} // namespace

TServiceAddresses BuiltInServiceAddresses() { return {PM_WEBSITE_URL, PM_DONATION_URL, PM_UPDATE_INFO_URL}; }

void SetServiceAddresses(const TServiceAddresses& addresses) { AddressOverride() = addresses; }

bool OpenInBrowser(const std::string& address) {
    // QDesktopServices only reports whether xdg-open could be started, not
    // whether it found a browser; the watch has its exit status, and a
    // refusal shows the same box as a failed start.
    if (address.empty()) return false;
    platform::OpenWithDesktop(address, QCoreApplication::instance(), [address](const platform::TChildReport& report) {
        std::string why;
        // Posted: the box's own loop should not run inside the watch's handler.
        if (!HandedOver(report.Result, why))
            QTimer::singleShot(0, QCoreApplication::instance(), [address] { ShowErrorBox(BrowserFailure(address)); });
    });
    return true;
}

TTolvaneServices::TTolvaneServices(QObject* owner, TUpdateCheckHost* host, TLinkOpener opener)
    : QObject(owner), FHost(host ? *host : DesktopUpdateCheckHost()),
      FOpener(opener ? std::move(opener) : TLinkOpener(OpenInBrowser)) {
    const TServiceAddresses addresses = AddressOverride() ? *AddressOverride() : BuiltInServiceAddresses();
    FWebsiteUrl = addresses.Website;
    FDonationUrl = addresses.Donation;
    FInformationUrl = addresses.Information;
    if (const char* url = platform::NonEmptyEnvironmentValue(kUpdateUrlVariable)) FInformationUrl = url;
}

std::string TTolvaneServices::WebsiteAddress() const {
    std::string host = QUrl(QString::fromStdString(FWebsiteUrl)).host().toStdString();
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);
    return host.empty() ? FWebsiteUrl : host;
}

void TTolvaneServices::OpenWebsite() {
    if (!FWebsiteUrl.empty()) OpenLink(FWebsiteUrl);
}

void TTolvaneServices::Donate() {
    if (!FDonationUrl.empty()) OpenLink(FDonationUrl);
}

void TTolvaneServices::AutoCheck() {
    if (FAutoChecked) return;
    FAutoChecked = true;
    RunCheck(true);
}

void TTolvaneServices::CheckNow() { RunCheck(false); }

void TTolvaneServices::OpenLink(const std::string& address) {
    if (!FOpener(address)) throw Error(BrowserFailure(address));
}

void TTolvaneServices::RunCheck(bool automatic) {
    if (FInformationUrl.empty()) return;
    // The build's own version data, so the comparison can't go stale when the
    // project version moves on.
    if (automatic)
        RunAutomaticUpdateCheck(FHost, kAppId, FInformationUrl, ExeVersionText(), DefaultProductName(), false,
                                false);
    else
        RunManualUpdateCheck(FHost, kAppId, FInformationUrl, ExeVersionText(), DefaultProductName(), false, true,
                             true);
}

} // namespace pm
