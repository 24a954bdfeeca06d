#include "platform/Portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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

// One request sent without waiting: the reply watcher, the subscription to
// its Response and the wait, all below the caller's context.
class TPendingRequest : public QObject {
    Q_OBJECT

public:
    TPendingRequest(QObject* context, TPortalReply reply) : QObject(context), reply_(std::move(reply)) {}
    ~TPendingRequest() override { Unsubscribe(); }

    void Send(QDBusConnection bus, const QDBusMessage& call, const QString& expected, int waitMs) {
        bus_ = std::make_unique<QDBusConnection>(bus);
        Subscribe(expected);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, waitMs] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                if (!answered_) Finish(std::nullopt, false);
                return;
            }
            // Portals older than the handle-token convention choose their own path.
            const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
            if (!answered_ && !handle.isEmpty() && handle != path_) {
                Unsubscribe();
                Subscribe(handle);
            }
            if (!answered_ && waitMs >= 0) QTimer::singleShot(waitMs, this, &TPendingRequest::WaitOver);
        });
    }

    void Failed() { Finish(std::nullopt, false); }

public slots:
    void Answer(uint code, const QVariantMap& results) {
        if (answered_) return;
        answered_ = true;
        TPortalResponse response;
        response.Answered = true;
        response.Code = code;
        response.Results = results;
        Finish(response, waited_);
    }

private:
    void WaitOver() {
        if (answered_ || waited_) return;
        waited_ = true;
        Tell(TPortalResponse{}, false);
    }
    void Finish(const std::optional<TPortalResponse>& response, bool late) {
        answered_ = true;
        Unsubscribe();
        Tell(response, late);
        deleteLater();
    }
    void Tell(const std::optional<TPortalResponse>& response, bool late) {
        try {
            reply_(response, late);
        } catch (...) {
            // The reply's own business; nothing may leave a Qt slot.
        }
    }
    void Subscribe(const QString& path) {
        path_ = path;
        bus_->connect(kPortalService, path_, kRequestInterface, kResponse, this, SLOT(Answer(uint, QVariantMap)));
    }
    void Unsubscribe() {
        if (bus_ && !path_.isEmpty())
            bus_->disconnect(kPortalService, path_, kRequestInterface, kResponse, this, SLOT(Answer(uint, QVariantMap)));
        path_.clear();
    }

    TPortalReply reply_;
    std::unique_ptr<QDBusConnection> bus_;
    QString path_;
    bool answered_ = false;
    bool waited_ = false;
};

QString NextToken() {
    static uint serial = 0;
    return QStringLiteral("photominify") + QString::number(++serial);
}

QDBusMessage VersionQuery(const QString& interfaceName) {
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interfaceName << QStringLiteral("version");
    return get;
}

uint VersionOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toUInt();
}

} // namespace

void QueryPortalVersion(const QString& interfaceName, QObject* context, std::function<void(uint version)> reply) {
    const auto tell = [reply = std::move(reply)](uint version) {
        try {
            reply(version);
        } catch (...) {
        }
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [tell] { tell(0); });
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(VersionQuery(interfaceName), kCallTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, tell] {
        watcher->deleteLater();
        tell(VersionOf(watcher->reply()));
    });
}

void SendPortalRequest(const QString& interfaceName, const QString& method, const QList<QVariant>& arguments,
                       QVariantMap options, int waitMs, QObject* context, TPortalReply reply) {
    auto* request = new TPendingRequest(context, std::move(reply));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, request, [request] { request->Failed(); });
        return;
    }
    const QString token = NextToken();
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interfaceName, method);
    QList<QVariant> all = arguments;
    all << options;
    call.setArguments(all);
    request->Send(bus, call, RequestPath(bus, token), waitMs);
}

uint PortalVersion(const QString& interfaceName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    return VersionOf(bus.call(VersionQuery(interfaceName), QDBus::Block, kCallTimeoutMs));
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

    const QString token = NextToken();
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
