// The desktop portal's Email interface: the GTK and KDE portal backends open
// the user's mail program with the attachments, which go over the bus as
// file descriptors.
#include "windows/Resize.Mail.Ways.h"

#include "base/Translate.h"
#include "qtplatform/Portal.h"
#include "qtplatform/PortalFiles.h"

#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

namespace pm::mail {
namespace {

const QString kEmailInterface = QStringLiteral("org.freedesktop.portal.Email");

// The backends answer once the mail program has been launched. A portal that
// stays silent longer has most likely shown its window; the window says it
// is still waiting, and the answer, if it comes, replaces that.
constexpr int kResponseWaitMs = 10000;

TPortalResult ResultOf(const std::optional<platform::TPortalResponse>& response) {
    if (!response) return prUnavailable;
    if (!response->Answered) return prWaiting;
    switch (response->Code) {
    case platform::TPortalResponse::prSuccess: return prSent;
    case platform::TPortalResponse::prCancelled: return prCancelled;
    default: return prUnavailable;
    }
}

} // namespace

void ComposeWithPortal(QWidget* owner, const std::vector<std::filesystem::path>& files, QObject* context,
                       std::function<void(TPortalResult result, bool late)> reply) {
    platform::QueryPortalVersion(
        kEmailInterface, context, [owner = QPointer<QWidget>(owner), files, context, reply](uint version) {
            if (version < 1) {
                reply(prUnavailable, false);
                return;
            }
            qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
            QList<QDBusUnixFileDescriptor> attachments;
            for (const std::filesystem::path& file : files) {
                const QDBusUnixFileDescriptor fd = platform::PortalFileDescriptor(file);
                if (!fd.isValid()) {
                    reply(prUnavailable, false);
                    return;
                }
                attachments << fd;
            }
            QVariantMap options;
            options.insert(QStringLiteral("subject"), QString::fromUtf8(Tr("Bilder")));
            options.insert(QStringLiteral("attachment_fds"), QVariant::fromValue(attachments));
            platform::SendPortalRequest(
                kEmailInterface, QStringLiteral("ComposeEmail"), {platform::PortalParentWindow(owner.data())},
                options, kResponseWaitMs, context,
                [reply](const std::optional<platform::TPortalResponse>& response, bool late) {
                    reply(ResultOf(response), late);
                });
        });
}

} // namespace pm::mail
