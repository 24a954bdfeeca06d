// Showing a folder in the user's file manager: the desktop's FileManager1
// interface first (it opens the folder in the running file manager), xdg-open
// otherwise (desktops without that service, or no session bus). Either counts
// only by its answer: the service's reply, or xdg-open's exit status.
#include "windows/Resize.Windows.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "platform/Launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <system_error>

namespace pm {
namespace {

// Long enough for a file manager that D-Bus has to start first.
constexpr int kShowFoldersTimeoutMs = 10000;

bool ShowFoldersOverDBus(const QString& folder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    const QString uri = QString::fromUtf8(QUrl::fromLocalFile(folder).toEncoded());
    call << QStringList{uri} << QString();
    // Block, not BlockWithGui: a nested event loop here would let the main
    // window's timer and input run in the middle of its own handler.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kShowFoldersTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

// The existence check comes first: FileManager1 reports success even for a
// path that does not exist, and xdg-open would show an error of its own.
void OpenFolder(const std::filesystem::path& folder) {
    const std::string message = Tr("Ordner kann nicht geöffnet werden: ") + folder.string();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) throw Error(message, "folder missing");
    const QString path = QString::fromStdString(std::filesystem::absolute(folder, ec).string());
    if (ShowFoldersOverDBus(path)) return;
    std::string why;
    if (DefaultLauncher().Open(path.toStdString(), {}, why)) return;
    throw Error(message, "no FileManager1 reply; xdg-open: " + why);
}

} // namespace pm
