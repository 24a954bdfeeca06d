// Showing a folder in the user's file manager: the desktop's FileManager1
// interface first (it opens the folder in the running file manager), xdg-open
// otherwise (desktops without that service, or no session bus). Either counts
// only by its answer: the service's reply, or xdg-open's exit status, both
// awaited without holding up the window.
#include "windows/Resize.Windows.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "qtplatform/ChildProcessWatch.h"
#include "platform/Launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <system_error>

namespace pm {
namespace {

// Long enough for a file manager that D-Bus has to start first.
constexpr int kShowFoldersTimeoutMs = 10000;

void Tell(const THandOffReply& reply, const THandOffReport& report) {
    try {
        reply(report);
    } catch (...) {
        // The reply's own business; nothing may leave a Qt slot.
    }
}

void OpenWithXdgOpen(const std::filesystem::path& folder, const std::string& message, QObject* context,
                     THandOffReply reply) {
    platform::OpenWithDesktop(folder, context, [message, reply](const platform::TChildReport& child) {
        THandOffReport report;
        report.Late = child.Late;
        std::string why;
        if (child.Result.State == platform::TChildResult::csRunning)
            report.Outcome = THandOffReport::hoWaiting;
        else if (!HandedOver(child.Result, why)) {
            report.Outcome = THandOffReport::hoFailed;
            report.Error = message;
        }
        Tell(reply, report);
    });
}

} // namespace

// The existence check comes first: FileManager1 reports success even for a
// path that does not exist, and xdg-open would show an error of its own.
void OpenFolder(const std::filesystem::path& folder, QObject* context, THandOffReply reply) {
    const std::string message = Tr("Ordner kann nicht geöffnet werden: ") + folder.string();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) throw Error(message, "folder missing");
    const std::filesystem::path path = std::filesystem::absolute(folder, ec);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        OpenWithXdgOpen(path, message, context, std::move(reply));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded())}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowFoldersTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, path, message, context, reply = std::move(reply)] {
                         watcher->deleteLater();
                         if (watcher->reply().type() == QDBusMessage::ReplyMessage)
                             Tell(reply, THandOffReport{});
                         else
                             OpenWithXdgOpen(path, message, context, reply);
                     });
}

} // namespace pm
