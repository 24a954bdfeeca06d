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

private:
    std::string FWebsite;
    std::string FDonation;
};

// Opens address in the default browser; throws as described above.
void OpenLinkInBrowser(const std::string& address);

} // namespace pm
