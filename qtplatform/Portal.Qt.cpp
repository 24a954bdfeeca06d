#include "qtplatform/Portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace pm::platform {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kResponse = QStringLiteral("Response");

// Covers the portal being started on demand by the bus.
constexpr int kCallTimeoutMs = 10000;
constexpr size_t kEarlyKept = 4;

// The request object a portal makes for a handle token, known before the call
// so that the answer cannot slip past between the reply and the subscription.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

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
            portal_ = reply.service();
            // Portals older than the handle-token convention choose their own path.
            const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
            if (!answered_ && !handle.isEmpty() && handle != path_) {
                Unsubscribe();
                early_.clear();
                Subscribe(handle);
            }
            for (const TEarly& early : std::exchange(early_, {}))
                if (early.Sender == portal_) Answer(early.Code, early.Results, early.Sender);
            if (!answered_ && waitMs >= 0) QTimer::singleShot(waitMs, this, &TPendingRequest::WaitOver);
        });
    }

    void Failed() { Finish(std::nullopt, false); }

public slots:
    void Response(uint code, const QVariantMap& results, const QDBusMessage& signal) {
        if (answered_) return;
        // Before the call's reply there is no telling who the portal is.
        // A few are kept: the portal's own comes right after its reply.
        if (!portal_.isEmpty()) {
            Answer(code, results, signal.service());
            return;
        }
        if (early_.size() < kEarlyKept) early_.push_back({code, results, signal.service()});
    }

private:
    void Answer(uint code, const QVariantMap& results, const QString& sender) {
        if (answered_ || sender != portal_) return;
        answered_ = true;
        TPortalResponse response;
        response.Answered = true;
        response.Code = code;
        response.Results = results;
        Finish(response, waited_);
    }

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
    // No service name in the match: Qt would ask the bus for the name's
    // owner and wait for the answer. Response takes only the portal's signals.
    void Subscribe(const QString& path) {
        path_ = path;
        bus_->connect(QString(), path_, kRequestInterface, kResponse, this,
                      SLOT(Response(uint, QVariantMap, QDBusMessage)));
    }
    void Unsubscribe() {
        if (bus_ && !path_.isEmpty())
            bus_->disconnect(QString(), path_, kRequestInterface, kResponse, this,
                             SLOT(Response(uint, QVariantMap, QDBusMessage)));
        path_.clear();
    }

    struct TEarly {
        uint Code;
        QVariantMap Results;
        QString Sender;
    };

    TPortalReply reply_;
    std::unique_ptr<QDBusConnection> bus_;
    QString path_;
    QString portal_; // the unique bus name that answered the call
    std::vector<TEarly> early_;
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

QString PortalParentWindow(QWidget* owner) {
    if (owner == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(owner->window()->winId(), 16);
}

} // namespace pm::platform

#include "Portal.Qt.moc"
