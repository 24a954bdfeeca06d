#include "app/Resize.Tolvane.h"

#include "base/Error.h"
#include "update/Tolvane.Update.Schedule.Qt.h"
#include "update/Tolvane.Update.Schedule.h"

#include <QDesktopServices>
#include <QUrl>

#include <cstdlib>

#ifndef PM_WEBSITE_URL
#define PM_WEBSITE_URL "https://example.org/photominify/"
#endif
#ifndef PM_DONATION_URL
#define PM_DONATION_URL "https://example.org/photominify/spenden"
#endif
#ifndef PM_UPDATE_INFO_URL
#define PM_UPDATE_INFO_URL "https://example.org/updateinfo/photominify64.info"
#endif

namespace pm {
namespace {

constexpr const char* kAppId = "photoMinify";

bool OpenInBrowser(const std::string& address) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

} // namespace

TTolvaneServices::TTolvaneServices(QObject* owner, TUpdateCheckHost* host, TLinkOpener opener)
    : QObject(owner), FHost(host ? *host : DesktopUpdateCheckHost()),
      FOpener(opener ? std::move(opener) : TLinkOpener(OpenInBrowser)), FWebsiteUrl(PM_WEBSITE_URL),
      FDonationUrl(PM_DONATION_URL), FInformationUrl(PM_UPDATE_INFO_URL) {
    if (const char* url = std::getenv(kUpdateUrlVariable); url != nullptr && url[0] != '\0') FInformationUrl = url;
}

std::string TTolvaneServices::WebsiteAddress() const {
    std::string host = QUrl(QString::fromStdString(FWebsiteUrl)).host().toStdString();
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);
    return host.empty() ? FWebsiteUrl : host;
}

void TTolvaneServices::OpenWebsite() { OpenLink(FWebsiteUrl); }

void TTolvaneServices::Donate() { OpenLink(FDonationUrl); }

void TTolvaneServices::AutoCheck() {
    if (FAutoChecked) return;
    FAutoChecked = true;
    RunCheck(true);
}

void TTolvaneServices::CheckNow() { RunCheck(false); }

void TTolvaneServices::OpenLink(const std::string& address) {
    if (!FOpener(address)) throw Error("Der Browser konnte den Link nicht öffnen.\r\n" + address);
}

void TTolvaneServices::RunCheck(bool automatic) {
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
