#include "qtplatform/Notification.h"
#include "base/Translate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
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

QDBusMessage PortalNotification(const QString& title, const QString& body) {
    QVariantMap notification;
    notification.insert(QStringLiteral("title"), title);
    notification.insert(QStringLiteral("body"), body);
    notification.insert(QStringLiteral("default-action"), QStringLiteral("app.activate"));
    QDBusMessage add = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Notification"), QStringLiteral("AddNotification"));
    add << QStringLiteral("batch-done") << notification;
    return add;
}

} // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {}

void TDesktopNotifier::Show(const QString& title, const QString& body, std::function<void()> onClick) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const uint serial = ++FSerial;
    if (!bus.isConnected()) {
        QTimer::singleShot(0, this, [this] { emit Answered(false); });
        return;
    }
    const bool sandboxed = Sandboxed();
    QDBusMessage call;
    if (sandboxed) {
        call = PortalNotification(title, body);
    } else {
        if (!FListening) {
            // No service name in the match: Qt would ask the bus for the
            // name's owner and wait for the answer. Signals of any sender
            // arrive; ActionInvoked takes only those of the server that
            // showed the notification.
            FListening = bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                     SLOT(ActionInvoked(uint, QString, QDBusMessage)));
        }
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
        call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // The "default" action is the click on the notification itself; its
        // label is shown only by servers that list actions as buttons.
        call << QStringLiteral("photoMinify") << FId << kDesktopEntry << title << body
             << QStringList{QStringLiteral("default"), QString::fromUtf8(Tr("Anzeigen"))} << hints << int32_t(-1);
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, serial, sandboxed, onClick = std::move(onClick)]() mutable {
                watcher->deleteLater();
                const QDBusMessage reply = watcher->reply();
                if (sandboxed) {
                    emit Answered(reply.type() == QDBusMessage::ReplyMessage);
                    return;
                }
                Replied(reply, serial, std::move(onClick));
            });
}

void TDesktopNotifier::Replied(const QDBusMessage& reply, uint serial, std::function<void()> onClick) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        emit Answered(false);
        return;
    }
    // An answer to an earlier Show that came after a later one was sent: the
    // later one's notification and click count.
    if (serial == FSerial) {
        FId = reply.arguments().front().toUInt();
        FServer = reply.service();
        FOnClick = std::move(onClick);
    }
    emit Answered(true);
}

void TDesktopNotifier::ActionInvoked(uint id, const QString& action, const QDBusMessage& signal) {
    if (id != FId || id == 0 || action != QLatin1String("default") || !FOnClick) return;
    if (signal.service() != FServer) return;
    // The handler comes from the window; nothing may escape into Qt's slot.
    try {
        FOnClick();
    } catch (...) {
    }
}

} // namespace pm::platform

#include "moc_Notification.cpp" // NOLINT(bugprone-suspicious-include): moc's output for this file
