#pragma once
// What the settings dialog needs from the main window's services component:
// the website and donation links and a manual update check. The main window
// passes its own; TAddressServicesLink only opens fixed addresses.
#include <string>

namespace pm {

class TServicesLink {
public:
    virtual ~TServicesLink() = default;
    // Caption of the website button: the maker's web address; empty hides it.
    virtual std::string WebsiteAddress() const = 0;
    virtual void OpenWebsite() = 0;
    virtual void Donate() = 0;
    virtual void CheckNow() = 0;
    // False hides the donation button, and the update button with the
    // automatic-check box: a build without those addresses has no such command.
    virtual bool HasDonation() const { return true; }
    virtual bool HasUpdateCheck() const { return true; }
};

// Opens the given addresses in the default browser and has no update check.
// An empty address does nothing. Throws pm::Error("Der Browser konnte den Link
// nicht öffnen." + line break + address) when the desktop cannot open it.
class TAddressServicesLink : public TServicesLink {
public:
    TAddressServicesLink(std::string website = {}, std::string donation = {});
    std::string WebsiteAddress() const override { return FWebsite; }
    void OpenWebsite() override;
    void Donate() override;
    void CheckNow() override {}
    bool HasDonation() const override { return !FDonation.empty(); }
    bool HasUpdateCheck() const override { return false; }

private:
    std::string FWebsite;
    std::string FDonation;
};

// Opens address in the default browser; throws as described above.
void OpenLinkInBrowser(const std::string& address);

} // namespace pm
