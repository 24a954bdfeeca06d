// The desktop portal's Email interface: the GTK and KDE portal backends open
// the user's mail program with the attachments, which go over the bus as
// file descriptors.
#include "windows/Resize.Mail.Ways.h"
#include "base/Translate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QGuiApplication>
#include <QList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

namespace pm::mail {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kEmailInterface = QStringLiteral("org.freedesktop.portal.Email");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Covers the portal being started on demand by the bus.
constexpr int kCallTimeoutMs = 10000;
// The backends answer once the mail program has been launched. A portal that
// stays silent longer has most likely shown its window; the compose counts as
// started.
constexpr int kResponseWaitMs = 10000;

class TResponseCatcher : public QObject {
    Q_OBJECT

public:
    QEventLoop Loop;
    bool Answered = false;
    uint Code = 2;

public slots:
    void Response(uint code, const QVariantMap&) {
        Answered = true;
        Code = code;
        Loop.quit();
    }
};

bool OffersEmail(QDBusConnection& bus) {
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kEmailInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toUInt() >= 1;
}

// "x11:<window id>" lets the portal place its dialogs over the window; other
// platforms need an exported handle, and an empty one is allowed.
QString ParentWindow(QWidget* owner) {
    if (owner == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(owner->window()->winId(), 16);
}

QString RequestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

} // namespace

TPortalResult ComposeWithPortal(QWidget* owner, const std::vector<std::filesystem::path>& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !OffersEmail(bus)) return prUnavailable;

    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    QList<QDBusUnixFileDescriptor> attachments;
    for (const std::filesystem::path& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return prUnavailable;
        attachments << QDBusUnixFileDescriptor(fd); // keeps a duplicate
        ::close(fd);
    }

    static uint serial = 0;
    const QString token = QStringLiteral("photominify") + QString::number(++serial);
    // Listen before asking: the answer may come right behind the reply.
    TResponseCatcher catcher;
    QString request = RequestPath(bus, token);
    bus.connect(kPortalService, request, kRequestInterface, QStringLiteral("Response"), &catcher,
                SLOT(Response(uint, QVariantMap)));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("subject"), QString::fromUtf8(Tr("Bilder")));
    options.insert(QStringLiteral("attachment_fds"), QVariant::fromValue(attachments));
    QDBusMessage compose = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kEmailInterface,
                                                          QStringLiteral("ComposeEmail"));
    compose << ParentWindow(owner) << options;
    const QDBusMessage reply = bus.call(compose, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        bus.disconnect(kPortalService, request, kRequestInterface, QStringLiteral("Response"), &catcher,
                       SLOT(Response(uint, QVariantMap)));
        return prUnavailable;
    }
    // Portals older than the handle_token convention choose their own path.
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
    if (!handle.isEmpty() && handle != request) {
        bus.disconnect(kPortalService, request, kRequestInterface, QStringLiteral("Response"), &catcher,
                       SLOT(Response(uint, QVariantMap)));
        request = handle;
        bus.connect(kPortalService, request, kRequestInterface, QStringLiteral("Response"), &catcher,
                    SLOT(Response(uint, QVariantMap)));
    }
    if (!catcher.Answered) {
        QTimer::singleShot(kResponseWaitMs, &catcher.Loop, &QEventLoop::quit);
        // No user input meanwhile: the window is in the middle of a hand-off.
        catcher.Loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    bus.disconnect(kPortalService, request, kRequestInterface, QStringLiteral("Response"), &catcher,
                   SLOT(Response(uint, QVariantMap)));
    if (!catcher.Answered || catcher.Code == 0) return prSent;
    return catcher.Code == 1 ? prCancelled : prUnavailable;
}

} // namespace pm::mail

#include "Resize.Mail.Portal.moc"
