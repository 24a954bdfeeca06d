// The desktop portal's Email interface: the GTK and KDE portal backends open
// the user's mail program with the attachments, which go over the bus as
// file descriptors.
#include "windows/Resize.Mail.Ways.h"

#include "base/Translate.h"
#include "platform/Portal.h"
#include "platform/PortalFiles.h"

#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QVariantMap>

namespace pm::mail {
namespace {

const QString kEmailInterface = QStringLiteral("org.freedesktop.portal.Email");

// The backends answer once the mail program has been launched. A portal that
// stays silent longer has most likely shown its window; the compose counts as
// started.
constexpr int kResponseWaitMs = 10000;

} // namespace

TPortalResult ComposeWithPortal(QWidget* owner, const std::vector<std::filesystem::path>& files) {
    if (platform::PortalVersion(kEmailInterface) < 1) return prUnavailable;

    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    QList<QDBusUnixFileDescriptor> attachments;
    for (const std::filesystem::path& file : files) {
        const QDBusUnixFileDescriptor fd = platform::PortalFileDescriptor(file);
        if (!fd.isValid()) return prUnavailable;
        attachments << fd;
    }
    QVariantMap options;
    options.insert(QStringLiteral("subject"), QString::fromUtf8(Tr("Bilder")));
    options.insert(QStringLiteral("attachment_fds"), QVariant::fromValue(attachments));
    // No user input meanwhile: the window is in the middle of a hand-off.
    const std::optional<platform::TPortalResponse> response =
        platform::CallPortalRequest(kEmailInterface, QStringLiteral("ComposeEmail"),
                                    {platform::PortalParentWindow(owner)}, options, kResponseWaitMs, true);
    if (!response) return prUnavailable;
    if (!response->Answered || response->Code == platform::TPortalResponse::prSuccess) return prSent;
    return response->Code == platform::TPortalResponse::prCancelled ? prCancelled : prUnavailable;
}

} // namespace pm::mail
