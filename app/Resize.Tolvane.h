#pragma once
// The commands that lead out of the program: the maker's website, the
// donation page and the update checks (the automatic one once per run, a
// manual one whenever asked). Owned by the main window and handed to the
// settings dialog as its services link.
//
// The three addresses are build settings (cmake/Addresses.cmake), empty by
// default. A command without its address is off: its link and button are
// hidden, and a build without an update-information address never checks, so
// it opens no network connection at all. For tests and staging, a non-empty
// environment variable PHOTOMINIFY_UPDATE_URL, read when the component is
// created, replaces (or supplies) the update-information address; like the
// built-in one it must be https, or every check fails with that reason.
#include "settings/Resize.ServicesLink.h"

#include <QObject>

#include <functional>
#include <string>

namespace pm {

class TUpdateCheckHost;

inline constexpr const char* kUpdateUrlVariable = "PHOTOMINIFY_UPDATE_URL";

struct TServiceAddresses {
    std::string Website;
    std::string Donation;
    std::string Information; // the update information
};

// The build's addresses.
TServiceAddresses BuiltInServiceAddresses();
// Replaces the addresses of components created from now on (tests).
void SetServiceAddresses(const TServiceAddresses& addresses);

// Opens address with xdg-open without waiting for it: false only for an
// empty address. When xdg-open cannot be started or refuses the address, the
// error box says so later.
bool OpenInBrowser(const std::string& address);

class TTolvaneServices : public QObject, public TServicesLink {
public:
    // Opens an address in the browser; false when that failed.
    using TLinkOpener = std::function<bool(const std::string& address)>;

    // host and opener default to the desktop's; host must outlive every check.
    explicit TTolvaneServices(QObject* owner, TUpdateCheckHost* host = nullptr, TLinkOpener opener = {});

    // The short form of the website address (host name without "www."), the
    // caption of the website link and button; empty without a website.
    std::string WebsiteAddress() const override;
    const std::string& WebsiteUrl() const { return FWebsiteUrl; }
    const std::string& DonationUrl() const { return FDonationUrl; }
    const std::string& InformationUrl() const { return FInformationUrl; }
    bool HasDonation() const override { return !FDonationUrl.empty(); }
    bool HasUpdateCheck() const override { return !FInformationUrl.empty(); }

    // Without their address these do nothing.
    void OpenWebsite() override;
    void Donate() override;
    // The main window's quiet tick with AutoUpdate set: at most one automatic
    // check per run, also when the schedule then skips it.
    void AutoCheck();
    void CheckNow() override;

    // Throws pm::Error("Der Browser konnte den Link nicht öffnen.\r\n" +
    // address) when the browser can't be started; the caller leaves it to the
    // application's error box.
    void OpenLink(const std::string& address);

private:
    void RunCheck(bool automatic);

    TUpdateCheckHost& FHost;
    TLinkOpener FOpener;
    std::string FWebsiteUrl;
    std::string FDonationUrl;
    std::string FInformationUrl;
    bool FAutoChecked = false;
};

} // namespace pm
