#include "windows/Resize.Mail.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "windows/Resize.Mail.Ways.h"

#include <cstdio>
#include <system_error>

namespace pm {

bool SendMailWithAttachments(QWidget* owner, const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return false;
    std::vector<std::filesystem::path> attachments;
    attachments.reserve(files.size());
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) throw Error(Tr("Der Anhang fehlt: ") + file.string(), ec.message());
        attachments.push_back(std::filesystem::absolute(file, ec));
    }

    switch (mail::ComposeWithPortal(owner, attachments)) {
    case mail::prSent: return true;
    case mail::prCancelled: return false;
    case mail::prUnavailable: break;
    }
    if (mail::ComposeWithThunderbird(attachments)) return true;

    const int code = mail::ComposeWithXdgEmail(attachments);
    if (code == 0 || code == mail::kXdgEmailRunning) return true;
    // xdg-email's 3: no tool to hand the message to.
    if (code == mail::kXdgEmailMissing || code == 3)
        throw Error(Tr("E-Mail-Programm ist nicht verfügbar."), code == 3 ? "xdg-email: no mail tool" : "no xdg-email");
    char message[96];
    std::snprintf(message, sizeof message, Tr("E-Mail-Programm nicht verfügbar (xdg-email %d)."), code);
    throw Error(message, "xdg-email exit code");
}

} // namespace pm
