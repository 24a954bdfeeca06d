#include "qtplatform/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

#include <memory>

namespace pm::platform {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Settings.Read wraps the value in one variant more than the signal does;
// unwrapping until a number is left serves both.
TColorScheme SchemeOf(QVariant value) {
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok && scheme <= csPreferLight ? TColorScheme(scheme) : csNoPreference;
}

// Receives the portal's change signal for one watcher.
class TSchemeListener : public QObject {
    Q_OBJECT

public:
    TSchemeListener(QObject* parent, std::function<void(TColorScheme)> changed)
        : QObject(parent), changed_(std::move(changed)) {}

    void Tell(TColorScheme scheme) { changed_(scheme); }

public slots:
    // Taken as a whole message: QtDBus does not hand a variant argument of a
    // signal to a typed slot.
    void SettingChanged(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() == 3 && arguments[0].toString() == kNamespace && arguments[1].toString() == kKey)
            Tell(SchemeOf(arguments[2]));
    }

private:
    std::function<void(TColorScheme)> changed_;
};

} // namespace

void WatchColorScheme(QObject* context, std::function<void(TColorScheme scheme)> changed) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* listener = new TSchemeListener(context, std::move(changed));
    bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), listener,
                SLOT(SettingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
    read << kNamespace << kKey;
    // The window's thread never waits for the portal: the answer is taken
    // whenever it comes, and a portal that is missing leaves the look alone.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), listener);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener, [listener](QDBusPendingCallWatcher* call) {
        const QDBusMessage reply = call->reply();
        call->deleteLater();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        const TColorScheme scheme = SchemeOf(reply.arguments().front());
        if (scheme != csNoPreference) listener->Tell(scheme);
    });
}

} // namespace pm::platform

#include "ColorScheme.Qt.moc"
