#include "platform/Notification.h"
#include "base/Translate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace pm::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = kService;
const QString kDesktopEntry = QStringLiteral("Tolvane.PhotoMinify9");
constexpr int kCallTimeoutMs = 5000;

// Flatpak and Snap sandboxes reach the notification service only through the
// portal, which starts the program's own "activate" action on a click.
bool Sandboxed() {
    return QFileInfo::exists(QStringLiteral("/.flatpak-info")) || !qEnvironmentVariableIsEmpty("SNAP");
}

bool ShowThroughPortal(QDBusConnection& bus, const QString& title, const QString& body) {
    QVariantMap notification;
    notification.insert(QStringLiteral("title"), title);
    notification.insert(QStringLiteral("body"), body);
    notification.insert(QStringLiteral("default-action"), QStringLiteral("app.activate"));
    QDBusMessage add = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Notification"), QStringLiteral("AddNotification"));
    add << QStringLiteral("batch-done") << notification;
    return bus.call(add, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {}

bool TDesktopNotifier::Show(const QString& title, const QString& body, std::function<void()> onClick) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (Sandboxed()) return ShowThroughPortal(bus, title, body);

    if (!FListening) {
        FListening = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(ActionInvoked(uint, QString)));
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The "default" action is the click on the notification itself; its label
    // is shown only by servers that list actions as buttons.
    notify << QStringLiteral("photoMinify") << FId << kDesktopEntry << title << body
           << QStringList{QStringLiteral("default"), QString::fromUtf8(Tr("Anzeigen"))} << hints << int32_t(-1);
    const QDBusMessage reply = bus.call(notify, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    FId = reply.arguments().front().toUInt();
    FOnClick = std::move(onClick);
    return true;
}

void TDesktopNotifier::ActionInvoked(uint id, const QString& action) {
    if (id != FId || id == 0 || action != QLatin1String("default") || !FOnClick) return;
    // The handler comes from the window; nothing may escape into Qt's slot.
    try {
        FOnClick();
    } catch (...) {
    }
}

} // namespace pm::platform

#include "moc_Notification.cpp" // NOLINT(bugprone-suspicious-include): moc's output for this file
