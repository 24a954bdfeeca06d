#include "settings/Resize.ServicesLink.h"
#include "base/Translate.h"

#include "base/Error.h"

#include <QDesktopServices>
#include <QUrl>

#include <utility>

namespace pm {

TAddressServicesLink::TAddressServicesLink(std::string website, std::string donation)
    : FWebsite(std::move(website)), FDonation(std::move(donation)) {}

void TAddressServicesLink::OpenWebsite() {
    if (!FWebsite.empty()) OpenLinkInBrowser(FWebsite);
}

void TAddressServicesLink::Donate() {
    if (!FDonation.empty()) OpenLinkInBrowser(FDonation);
}

void OpenLinkInBrowser(const std::string& address) {
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(address));
    if (!url.isValid() || !QDesktopServices::openUrl(url))
        throw Error(Tr("Der Browser konnte den Link nicht öffnen.\n") + address);
}

} // namespace pm
