#include "platform/SingleInstance.h"

#include "platform/SystemError.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <vector>

namespace pm::platform {

namespace {

// Socket frame, all integers little-endian:
//   request: kind u32, text length u32, token length u32, text, token (UTF-8)
//   reply:   u32
constexpr int kHeaderBytes = 12;
// A connection that has not delivered its request by then is dropped, so a
// stuck client never holds resources of the first instance.
constexpr int kConnectionTimeoutMs = 10000;
// The handler applies the hand-off limits; the transport refuses only what no
// handler could accept, before buffering it.
constexpr uint32_t kMaxTextBytes = 1048576;
constexpr int kHeldMarginMs = 500;

void PutU32(QByteArray& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t GetU32(const QByteArray& in, int offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(in[offset + i]);
    return value;
}

QString NextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pm-single-instance-%1").arg(counter.fetch_add(1));
}

} // namespace

class TBusReceiver;
class TSocketReceiver;

struct TSingleInstance::TImpl {
    struct THeld {
        uint32_t Kind;
        QByteArray Text;
        QString Token;
        std::function<void(uint32_t)> Reply;
        QElapsedTimer Age;
    };

    TInstanceNames Names;
    TInstanceRole Role = irFailed;
    bool Claimed = false;
    QString Error;

    // Bus form.
    QString ConnectionName;
    bool BusOpened = false;
    bool UsingBus = false;
    TBusReceiver* BusObject = nullptr;

    // Socket form.
    QString LockPath;
    QString SocketPath;
    std::unique_ptr<QLockFile> Lock;
    TSocketReceiver* Server = nullptr;

    THandOffHandler Handler;
    std::vector<THeld> Held;

    ~TImpl();
    QDBusConnection Bus() const { return QDBusConnection(ConnectionName); }
    QString Interface() const { return Names.BusName + QStringLiteral(".HandOff"); }

    void Receive(uint32_t kind, QByteArray text, QString token, std::function<void(uint32_t)> reply) {
        if (!Handler) {
            Held.push_back({kind, std::move(text), std::move(token), std::move(reply), {}});
            Held.back().Age.start();
            return;
        }
        reply(Dispatch(kind, text, token));
    }

    uint32_t Dispatch(uint32_t kind, const QByteArray& text, const QString& token) const {
        try {
            return Handler(kind, text, token);
        } catch (...) {
            // The handler shows its own errors; here only the reply is left.
            return 0;
        }
    }

    bool TryBus();
    bool TrySocket();
    bool SendBus(uint32_t kind, const QByteArray& text, const QString& token);
    bool SendSocket(uint32_t kind, const QByteArray& text, const QString& token);
};

// The receiving object on the bus. It is registered before the name is
// requested, so whoever sees the name also finds the object.
class TBusReceiver : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    explicit TBusReceiver(TSingleInstance::TImpl& owner) : owner_(owner) {}

public slots:
    uint HandOff(uint kind, const QByteArray& text, const QString& token) {
        setDelayedReply(true);
        QDBusConnection connection = this->connection();
        QDBusMessage call = message();
        owner_.Receive(kind, text, token, [connection, call](uint32_t result) mutable {
            connection.send(call.createReply(QVariant::fromValue<uint>(result)));
        });
        return 0; // ignored: the reply goes out through the delayed path
    }

private:
    TSingleInstance::TImpl& owner_;
};

class TSocketReceiver : public QObject {
    Q_OBJECT

public:
    // No access option: Qt would then create the socket elsewhere and rename
    // it over whatever file is in the way, live or stale. The runtime folder
    // is private to the user already.
    explicit TSocketReceiver(TSingleInstance::TImpl& owner) : owner_(owner) {
        connect(&server_, &QLocalServer::newConnection, this, &TSocketReceiver::Accept);
    }

    QLocalServer& Server() { return server_; }

private:
    void Accept() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            auto* timer = new QTimer(socket);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
            timer->start(kConnectionTimeoutMs);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        }
    }

    static void Answer(QLocalSocket* socket, uint32_t result) {
        QByteArray reply;
        PutU32(reply, result);
        socket->write(reply);
        socket->disconnectFromServer();
    }

    void Read(QLocalSocket* socket) {
        if (socket->property("pm.answered").toBool()) {
            socket->readAll();
            return;
        }
        if (socket->bytesAvailable() < kHeaderBytes) return;
        const QByteArray header = socket->peek(kHeaderBytes);
        const uint32_t kind = GetU32(header, 0);
        const uint32_t textBytes = GetU32(header, 4);
        const uint32_t tokenBytes = GetU32(header, 8);
        // Sizes are checked before anything is buffered for them.
        if (textBytes > kMaxTextBytes || tokenBytes > kMaxTokenBytes) {
            socket->setProperty("pm.answered", true);
            socket->readAll();
            Answer(socket, 0);
            return;
        }
        const qint64 total = kHeaderBytes + qint64(textBytes) + qint64(tokenBytes);
        if (socket->bytesAvailable() < total) return;
        socket->setProperty("pm.answered", true);
        socket->read(kHeaderBytes);
        QByteArray text = socket->read(textBytes);
        const QString token = QString::fromUtf8(socket->read(tokenBytes));
        QPointer<QLocalSocket> guard(socket);
        owner_.Receive(kind, std::move(text), token, [guard](uint32_t result) {
            if (guard) Answer(guard, result);
        });
    }

    TSingleInstance::TImpl& owner_;
    QLocalServer server_;
};

TSingleInstance::TImpl::~TImpl() {
    // Held calls get their refusal, so no sender waits for nothing.
    for (THeld& held : Held) held.Reply(0);
    Held.clear();
    if (BusOpened) {
        QDBusConnection bus = Bus();
        if (UsingBus && Role == irFirst) bus.interface()->unregisterService(Names.BusName);
        if (BusObject != nullptr) bus.unregisterObject(Names.ObjectPath);
        QDBusConnection::disconnectFromBus(ConnectionName);
    }
    delete BusObject;
    if (Server != nullptr) Server->Server().close(); // removes the socket file
    delete Server;
    if (Lock) Lock->unlock();
}

bool TSingleInstance::TImpl::TryBus() {
    ConnectionName = NextConnectionName();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, ConnectionName);
    BusOpened = true;
    if (!bus.isConnected() || bus.interface() == nullptr) return false;

    BusObject = new TBusReceiver(*this);
    if (!bus.registerObject(Names.ObjectPath, Interface(), BusObject, QDBusConnection::ExportAllSlots)) {
        delete BusObject;
        BusObject = nullptr;
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        Names.BusName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        bus.unregisterObject(Names.ObjectPath);
        delete BusObject;
        BusObject = nullptr;
        return false;
    }
    UsingBus = true;
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        Role = irFirst;
    } else {
        // Only the first instance answers; a second start keeps no object.
        bus.unregisterObject(Names.ObjectPath);
        delete BusObject;
        BusObject = nullptr;
        Role = irSecond;
    }
    return true;
}

bool TSingleInstance::TImpl::TrySocket() {
    QString dir = Names.RuntimeDir;
    // $XDG_RUNTIME_DIR after Qt's check that only the user can enter it, else
    // a private folder Qt makes for the user.
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        Error = QString::fromStdString(SystemErrorText(ENOENT));
        return false;
    }
    LockPath = QDir(dir).filePath(Names.FileStem + QStringLiteral(".lock"));
    SocketPath = QDir(dir).filePath(Names.FileStem + QStringLiteral(".socket"));

    Lock = std::make_unique<QLockFile>(LockPath);
    // Held for the program's whole life: only a dead holder makes it stale.
    Lock->setStaleLockTime(0);
    errno = 0;
    if (!Lock->tryLock(0)) {
        const int lockErrno = errno;
        const QLockFile::LockError error = Lock->error();
        Lock.reset();
        if (error == QLockFile::LockFailedError || error == QLockFile::NoError) {
            Role = irSecond;
            return true;
        }
        Error = QString::fromStdString(SystemErrorText(
            error == QLockFile::PermissionError ? EACCES : (lockErrno != 0 ? lockErrno : EIO)));
        return false;
    }

    Server = new TSocketReceiver(*this);
    QLocalServer& server = Server->Server();
    if (!server.listen(SocketPath) && server.serverError() == QAbstractSocket::AddressInUseError) {
        // We hold the lock, so a socket file left behind belongs to a first
        // instance that died. One that still answers means the lock file was
        // removed under a live instance: then that one stays the first.
        QLocalSocket probe;
        probe.connectToServer(SocketPath);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            delete Server;
            Server = nullptr;
            Lock->unlock();
            Lock.reset();
            Role = irSecond;
            return true;
        }
        QLocalServer::removeServer(SocketPath);
        server.listen(SocketPath);
    }
    if (!server.isListening()) {
        Error = server.errorString();
        delete Server;
        Server = nullptr;
        Lock->unlock();
        Lock.reset();
        return false;
    }
    Role = irFirst;
    return true;
}

bool TSingleInstance::TImpl::SendBus(uint32_t kind, const QByteArray& text, const QString& token) {
    QDBusConnection bus = Bus();
    bool found = false;
    for (int attempt = 0; attempt < kHandOffTries; ++attempt) {
        const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(Names.BusName);
        if (owned.isValid() && owned.value()) {
            found = true;
            break;
        }
        QThread::msleep(kHandOffPauseMs);
    }
    if (!found) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(Names.BusName, Names.ObjectPath, Interface(), QStringLiteral("HandOff"));
    call << QVariant::fromValue<uint>(kind) << text << token;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOffReplyMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
    const QVariant value = reply.arguments().front();
    return value.metaType() == QMetaType::fromType<uint>() && value.toUInt() == 1;
}

bool TSingleInstance::TImpl::SendSocket(uint32_t kind, const QByteArray& text, const QString& token) {
    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < kHandOffTries && !connected; ++attempt) {
        socket.connectToServer(SocketPath);
        connected = socket.waitForConnected(1000);
        if (!connected) {
            socket.abort();
            QThread::msleep(kHandOffPauseMs);
        }
    }
    if (!connected) return false;

    const QByteArray tokenBytes = token.toUtf8();
    QByteArray frame;
    frame.reserve(kHeaderBytes + text.size() + tokenBytes.size());
    PutU32(frame, kind);
    PutU32(frame, static_cast<uint32_t>(text.size()));
    PutU32(frame, static_cast<uint32_t>(tokenBytes.size()));
    frame.append(text);
    frame.append(tokenBytes);

    const QDeadlineTimer deadline(kHandOffReplyMs);
    socket.write(frame);
    // A receiver that refuses early stops reading; its reply still counts.
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    while (socket.bytesAvailable() < 4 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    if (socket.bytesAvailable() < 4) return false;
    return GetU32(socket.read(4), 0) == 1;
}

TSingleInstance::TSingleInstance(TInstanceNames names) : impl_(std::make_unique<TImpl>()) {
    impl_->Names = std::move(names);
}

TSingleInstance::~TSingleInstance() = default;

TInstanceRole TSingleInstance::Claim() {
    if (impl_->Claimed) return impl_->Role;
    impl_->Claimed = true;
    if (impl_->Names.UseBus && impl_->TryBus()) return impl_->Role;
    if (impl_->TrySocket()) return impl_->Role;
    impl_->Role = irFailed;
    return impl_->Role;
}

QString TSingleInstance::ErrorText() const { return impl_->Error; }

bool TSingleInstance::UsesBus() const { return impl_->UsingBus; }

void TSingleInstance::SetHandler(THandOffHandler handler) {
    impl_->Handler = std::move(handler);
    if (!impl_->Handler) return;
    std::vector<TImpl::THeld> held;
    held.swap(impl_->Held);
    for (TImpl::THeld& request : held) {
        // Its sender has shown (or is about to show) the busy box and the user
        // will open the files again; taking them now would queue them twice.
        // The margin covers the time the call took to get here: a refusal
        // that still reaches its sender is consistent, a late acceptance not.
        if (request.Age.elapsed() >= kHandOffReplyMs - kHeldMarginMs) {
            request.Reply(0);
            continue;
        }
        request.Reply(impl_->Dispatch(request.Kind, request.Text, request.Token));
    }
}

bool TSingleInstance::Send(uint32_t kind, const QByteArray& text, const QString& activationToken) {
    if (impl_->Role != irSecond) return false;
    return impl_->UsingBus ? impl_->SendBus(kind, text, activationToken)
                           : impl_->SendSocket(kind, text, activationToken);
}

} // namespace pm::platform

#include "SingleInstance.Qt.moc"
