#include "platform/Portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace pm::platform {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kResponse = QStringLiteral("Response");

// Covers the portal being started on demand by the bus.
constexpr int kCallTimeoutMs = 10000;

class TResponseCatcher : public QObject {
    Q_OBJECT

public:
    QEventLoop Loop;
    TPortalResponse Response;

public slots:
    void Answer(uint code, const QVariantMap& results) {
        Response.Answered = true;
        Response.Code = code;
        Response.Results = results;
        Loop.quit();
    }
};

// The request object a portal makes for a handle token, known before the call
// so that the answer cannot slip past between the reply and the subscription.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

class TSubscription {
public:
    TSubscription(QDBusConnection& bus, TResponseCatcher& catcher, QString path)
        : bus_(bus), catcher_(catcher), path_(std::move(path)) {
        bus_.connect(kPortalService, path_, kRequestInterface, kResponse, &catcher_, SLOT(Answer(uint, QVariantMap)));
    }
    ~TSubscription() {
        bus_.disconnect(kPortalService, path_, kRequestInterface, kResponse, &catcher_,
                        SLOT(Answer(uint, QVariantMap)));
    }
    const QString& Path() const { return path_; }
    TSubscription(const TSubscription&) = delete;
    TSubscription& operator=(const TSubscription&) = delete;

private:
    QDBusConnection& bus_;
    TResponseCatcher& catcher_;
    QString path_;
};

} // namespace

uint PortalVersion(const QString& interfaceName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interfaceName << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toUInt();
}

QString PortalParentWindow(QWidget* owner) {
    if (owner == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(owner->window()->winId(), 16);
}

std::optional<TPortalResponse> CallPortalRequest(const QString& interfaceName, const QString& method,
                                                 const QList<QVariant>& arguments, QVariantMap options, int waitMs,
                                                 bool excludeUserInput) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;

    static uint serial = 0;
    const QString token = QStringLiteral("photominify") + QString::number(++serial);
    options.insert(QStringLiteral("handle_token"), token);

    TResponseCatcher catcher;
    auto listening = std::make_unique<TSubscription>(bus, catcher, RequestPath(bus, token));

    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interfaceName, method);
    QList<QVariant> all = arguments;
    all << options;
    call.setArguments(all);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;

    // Portals older than the handle-token convention choose their own path.
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
    if (!handle.isEmpty() && handle != listening->Path() && !catcher.Response.Answered) {
        listening.reset();
        listening = std::make_unique<TSubscription>(bus, catcher, handle);
    }
    if (!catcher.Response.Answered) {
        if (waitMs >= 0) QTimer::singleShot(waitMs, &catcher.Loop, &QEventLoop::quit);
        catcher.Loop.exec(excludeUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    }
    return catcher.Response;
}

} // namespace pm::platform

#include "Portal.Qt.moc"
